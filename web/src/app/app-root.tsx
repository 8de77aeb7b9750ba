import { useCallback, useEffect, useState } from 'react';
import { callCommand, errorText } from '../lib/bridge';
import { readTheme } from '../lib/local-state';
import { applyTheme } from '../lib/theme';
import { useEvent } from '../lib/use-event';
import type { UpdateAvailable, User } from '../lib/types';
import { appLog, intakeBackendLog, logStore } from '../features/logs/log-store';
import { OverlayView } from '../features/overlay/overlay-view';
import { MainShell, type Tab } from '../features/shell/main-shell';
import { UpdateDialog } from '../features/shell/update-dialog';
import { TitleBar } from '../features/shell/window-controls';
import { takeStartCalls, viewFromUrl } from './page-start';
import { useDictation } from './use-dictation';
import { useSettingsState } from './use-settings-state';
import { HelpView, HomeView, LoginView, ProfileView, SettingsView } from './views';

export const SPLASH_MS = 300;

// The page's root: the overlay pill in window "overlay", everything else in window "main".
export function AppRoot() {
  const [view] = useState(viewFromUrl);
  return view === 'overlay' ? <OverlayRoot /> : <MainRoot />;
}

// The window's inner width, followed as it changes.
function useWindowWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return width;
}

// The stored theme, applied to this page whenever it changes.
function useTheme() {
  const [darkMode, setDarkMode] = useState(() => readTheme() === 'dark');
  useEffect(() => applyTheme(darkMode), [darkMode]);
  return [darkMode, setDarkMode] as const;
}

// The theme is switched in window "main", which tells the overlay at once: its page stays loaded
// from one dictation to the next and would show the old theme until the program restarts.
function OverlayRoot() {
  const [, setDarkMode] = useTheme();
  useEvent('theme_changed', ({ payload }) => setDarkMode(payload?.theme === 'dark'));
  return <OverlayView />;
}

function MainRoot() {
  const [darkMode, setDarkMode] = useTheme();
  // The program's own dialogs (messages, file choosers) take the same theme.
  useEffect(() => {
    callCommand('plugin:app|set_app_theme', { theme: darkMode ? 'dark' : 'light' }).catch((error) =>
      console.error('Failed to pass the theme on to the dialogs', error),
    );
  }, [darkMode]);
  const onDarkModeToggle = () => {
    const next = !darkMode;
    setDarkMode(next);
    callCommand('plugin:event|emit', { event: 'theme_changed', payload: { theme: next ? 'dark' : 'light' } }).catch((error) =>
      console.error('Failed to pass the theme on to the overlay', error),
    );
  };
  return <MainWindow darkMode={darkMode} onDarkModeToggle={onDarkModeToggle} />;
}

function MainWindow({ darkMode, onDarkModeToggle }: { darkMode: boolean; onDarkModeToggle: () => void }) {
  const [tab, setTab] = useState<Tab>('home');
  const [collapsed, setCollapsed] = useState(false);
  const [splash, setSplash] = useState(true);
  const [updateAvailable, setUpdate] = useState<UpdateAvailable | null>(null);
  const [showUpdate, setShowUpdate] = useState(false);
  const [user, setUser] = useState<User | null>(null);
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const { settings, currentSettings, setSettings, loadSettings } = useSettingsState();

  const probeSession = useCallback((atStart: boolean, answer: Promise<User | null> = callCommand('get_current_user')) => {
    answer.then(
      (found) => {
        if (found) setUser(found);
      },
      (error) => {
        if (atStart) appLog.info('No active session, showing login');
        else appLog.error('Failed to check the session', error);
      },
    );
  }, []);

  // The start: the answers of the start calls, then the listeners (declared after this effect,
  // so that they are registered after the start calls have gone out).
  useEffect(() => {
    const start = takeStartCalls();
    loadSettings(start.settings);
    probeSession(true, start.user);
    const splashTimer = setTimeout(() => setSplash(false), SPLASH_MS);
    appLog.info('App initialized', { devMode: false, view: 'main' });
    return () => clearTimeout(splashTimer);
  }, [probeSession, loadSettings]);
  const dictation = useDictation(currentSettings);
  useEvent('backend_log', ({ payload }) => intakeBackendLog(logStore, payload));
  useEvent('update_available', ({ payload }) => {
    appLog.info('Update available', payload);
    setUpdate({ version: payload.version, body: payload.body ?? null });
  });
  const windowWidth = useWindowWidth();

  // The user is cleared either way (the back end has forgotten the session in memory); a sign-out
  // that could not be saved is shown on the sign-in screen, since the next start would sign the
  // user in again.
  const onLogout = () => {
    callCommand('logout')
      .then(
        () => setSignOutError(null),
        (error) => setSignOutError(`Sign out failed: ${errorText(error)}`),
      )
      .finally(() => setUser(null));
  };
  const onUserNameUpdate = (name: string) => setUser((u) => (u ? { ...u, name } : u));
  // Rejects after logging, so that the update dialog can leave its installing state.
  const onInstallUpdate = () =>
    callCommand('install_update').catch((error) => {
      appLog.error('Failed to install update', error);
      throw error;
    });

  // The splash and the sign-in screen share one backdrop element: the picture behind them is
  // decoded for that element once, where a ground of each would keep a second copy of it.
  if (splash || !user) {
    return (
      <div className="splash">
        <TitleBar />
        <div className="splash-backdrop">
          {splash ? (
            <div className="splash-ground">
              <div className="splash-card glass">
                <img src="/icon.png" alt="Talvex" width={128} height={128} className="animate-pulse" />
                <h1>Talvex</h1>
                <p>Loading...</p>
              </div>
            </div>
          ) : (
            <LoginView onLoginSuccess={() => probeSession(false)} initialError={signOutError} />
          )}
        </div>
      </div>
    );
  }

  let content;
  switch (tab) {
    case 'profile':
      content = <ProfileView user={user} onLogout={onLogout} onUserNameUpdate={onUserNameUpdate} />;
      break;
    case 'settings':
      content = <SettingsView settings={settings} setSettings={setSettings} initialSection="general" />;
      break;
    case 'help':
      content = <HelpView />;
      break;
    default:
      content = <HomeView user={user} onRetryChange={dictation.onRetryChange} />;
  }
  return (
    <>
      <MainShell
        activeTab={tab}
        onTabChange={setTab}
        collapsed={collapsed}
        onCollapseChange={setCollapsed}
        windowWidth={windowWidth}
        isRecording={dictation.isRecording}
        isTranscribing={dictation.isTranscribing}
        onToggleRecording={dictation.toggle}
        hotkeyToggle={settings.hotkeyToggle}
        hotkeyPushToTalk={settings.hotkeyPushToTalk}
        statusMessage={dictation.statusMessage}
        darkMode={darkMode}
        onDarkModeToggle={onDarkModeToggle}
        updateAvailable={updateAvailable}
        onShowUpdate={() => setShowUpdate(true)}
        onInstallUpdate={() => onInstallUpdate().catch(() => {})}
      >
        {content}
      </MainShell>
      {showUpdate && updateAvailable && (
        <UpdateDialog
          version={updateAvailable.version}
          body={updateAvailable.body}
          onClose={() => setShowUpdate(false)}
          onInstall={onInstallUpdate}
        />
      )}
    </>
  );
}

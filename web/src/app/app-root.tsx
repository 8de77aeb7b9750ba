import { useEffect, useState } from 'react';
import { callCommand } from '../lib/bridge';
import { readTheme } from '../lib/local-state';
import { applyTheme } from '../lib/theme';
import { useEvent } from '../lib/use-event';
import { appLog, intakeBackendLog, logStore } from '../features/logs/log-store';
import { OverlayView } from '../features/overlay/overlay-view';
import { MainShell, type Tab } from '../features/shell/main-shell';
import { UpdateDialog } from '../features/shell/update-dialog';
import { takeStartCalls, viewFromUrl } from './page-start';
import { StartScreen } from './start-screen';
import { useAccount } from './use-account';
import { useDictation } from './use-dictation';
import { useSettingsState } from './use-settings-state';
import { useUpdateNotice } from './use-update-notice';
import { HelpView, HomeView, ProfileView, SettingsView } from './views';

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
  const { settings, currentSettings, setSettings, loadSettings } = useSettingsState();
  const account = useAccount();
  const { probeSession } = account;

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
  const update = useUpdateNotice();
  const windowWidth = useWindowWidth();

  const { user } = account;
  if (splash || !user) return <StartScreen splash={splash} account={account} />;

  let content;
  switch (tab) {
    case 'profile':
      content = <ProfileView user={user} onLogout={account.onLogout} onUserNameUpdate={account.onUserNameUpdate} />;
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
  const { updateAvailable, onInstallUpdate } = update;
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
        onShowUpdate={() => update.setShowUpdate(true)}
        onInstallUpdate={() => onInstallUpdate().catch(() => {})}
      >
        {content}
      </MainShell>
      {update.showUpdate && updateAvailable && (
        <UpdateDialog
          version={updateAvailable.version}
          body={updateAvailable.body}
          onClose={() => update.setShowUpdate(false)}
          onInstall={onInstallUpdate}
        />
      )}
    </>
  );
}

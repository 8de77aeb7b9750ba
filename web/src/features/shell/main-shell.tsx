import { useEffect, useState, type ReactNode } from 'react';
import { BookIcon, CogIcon, HomeIcon, MoonIcon, PanelIcon, SunIcon, UserIcon } from '../../components/icons';
import { callCommand } from '../../lib/bridge';
import type { UpdateAvailable } from '../../lib/types';
import type { StatusMessage } from '../../lib/status-text';
import { NotificationCenter } from './notification-center';
import { StatusBar } from './status-bar';
import { DragRegion, WindowButtons } from './window-controls';
import './shell.css';

export type Tab = 'home' | 'profile' | 'settings' | 'help' | (string & {});

export interface MainShellProps {
  activeTab: Tab;
  onTabChange: (tab: Tab) => void;
  collapsed: boolean;
  onCollapseChange: (collapsed: boolean) => void;
  windowWidth: number;
  isRecording: boolean;
  isTranscribing: boolean;
  onToggleRecording: () => void;
  hotkeyToggle?: string;
  hotkeyPushToTalk?: string;
  statusMessage: StatusMessage | null;
  darkMode?: boolean;
  onDarkModeToggle: () => void;
  updateAvailable: UpdateAvailable | null;
  onShowUpdate: () => void;
  onInstallUpdate: () => void;
  children?: ReactNode;
}

const NAV_TOP = [{ id: 'home', label: 'Home', Icon: HomeIcon }];
const NAV_BOTTOM = [
  { id: 'profile', label: 'Profile', Icon: UserIcon },
  { id: 'settings', label: 'Settings', Icon: CogIcon },
  { id: 'help', label: 'Help', Icon: BookIcon },
];

export function MainShell(props: MainShellProps) {
  const {
    activeTab,
    onTabChange,
    collapsed,
    onCollapseChange,
    windowWidth,
    hotkeyToggle = 'Ctrl+Alt+Space',
    hotkeyPushToTalk = 'Ctrl+Space',
    darkMode = false,
    onDarkModeToggle,
    updateAvailable,
    onInstallUpdate,
    children,
    // The recording state, the status line and the update chip's button: the status bar's alone.
    ...statusBar
  } = props;
  const [totalWords, setTotalWords] = useState(0);

  useEffect(() => {
    callCommand('get_transcription_stats').then(
      (stats) => setTotalWords(stats.total_words),
      (error) => console.error('Failed to load stats', error),
    );
  }, []);

  useEffect(() => {
    if (windowWidth < 700 && !collapsed) onCollapseChange(true);
  }, [windowWidth, collapsed, onCollapseChange]);

  const navItem = ({ id, label, Icon }: (typeof NAV_BOTTOM)[number]) => (
    <button
      key={id}
      className={`nav-item${activeTab === id ? ' active' : ''}`}
      title={collapsed ? label : undefined}
      aria-current={activeTab === id ? 'page' : undefined}
      onClick={() => onTabChange(id)}
    >
      <Icon size={20} className="nav-glyph" />
      {!collapsed && <span>{label}</span>}
    </button>
  );

  return (
    <div className="main-shell">
      <header className="title-bar no-select">
        <button
          className="title-icon-button"
          title={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          onClick={() => onCollapseChange(!collapsed)}
        >
          <PanelIcon />
        </button>
        <DragRegion />
        <NotificationCenter
          hotkeyPushToTalk={hotkeyPushToTalk}
          hotkeyToggle={hotkeyToggle}
          totalWords={totalWords}
          updateAvailable={updateAvailable}
          onInstallUpdate={onInstallUpdate}
        />
        <button
          className="title-icon-button"
          title={darkMode ? 'Switch to light mode' : 'Switch to dark mode'}
          aria-label={darkMode ? 'Switch to light mode' : 'Switch to dark mode'}
          onClick={onDarkModeToggle}
        >
          {darkMode ? <SunIcon /> : <MoonIcon />}
        </button>
        <WindowButtons />
      </header>
      <div className="shell-body">
        <nav className={`sidebar${collapsed ? ' collapsed' : ''}`} aria-label="Main">
          <button className="brand" title="Toggle sidebar" onClick={() => onCollapseChange(!collapsed)}>
            <img src="/icon.png" alt="Talvex" width={collapsed ? 32 : 64} height={collapsed ? 32 : 64} />
            {!collapsed && (
              <span className="brand-text">
                <span className="beta-badge">Beta</span>
                <span className="brand-name">Talvex</span>
              </span>
            )}
          </button>
          {NAV_TOP.map(navItem)}
          <div className="nav-gap" />
          {NAV_BOTTOM.map(navItem)}
        </nav>
        <main className="content">{children}</main>
      </div>
      <StatusBar
        {...statusBar}
        hotkeyToggle={hotkeyToggle}
        hotkeyPushToTalk={hotkeyPushToTalk}
        updateAvailable={updateAvailable}
      />
    </div>
  );
}

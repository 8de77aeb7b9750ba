import { useState, type ComponentType } from 'react';
import { CogIcon, MicIcon } from '../../components/icons';
import type { Settings } from '../../lib/types';
import { LogViewer } from '../logs/logs-section';
import { AiCleanupSection } from './ai-cleanup-section';
import { GeneralSettingsSection } from './general-section';
import { HotkeySettingsSection } from './hotkey-section';
import { ChevronRightIcon, CloudIcon, FileTextIcon, KeyboardIcon } from './settings-icons';
import { TranscriptionSettingsSection } from './transcription-section';
import type { SetSettings } from './types';
import './settings.css';

export type SectionId = 'general' | 'hotkeys' | 'transcription' | 'llm' | 'logs';

export const SECTIONS: ReadonlyArray<{
  id: SectionId;
  label: string;
  description: string;
  Icon: ComponentType<{ size?: number }>;
}> = [
  { id: 'general', label: 'General', description: 'App behavior and startup', Icon: CogIcon },
  { id: 'hotkeys', label: 'Keyboard Shortcuts', description: 'Recording hotkeys', Icon: KeyboardIcon },
  { id: 'transcription', label: 'Transcription', description: 'Whisper models and quality', Icon: MicIcon },
  { id: 'llm', label: 'AI Cleanup', description: 'Grammar and filler word removal', Icon: CloudIcon },
  { id: 'logs', label: 'Logs', description: 'Debug information', Icon: FileTextIcon },
];

function isSectionId(id: string | undefined): id is SectionId {
  return SECTIONS.some((s) => s.id === id);
}

export interface SettingsViewProps {
  settings: Settings;
  setSettings: SetSettings;
  initialSection?: string;
}

// The settings tab: the section list on the left, the chosen section's content on the right.
// Only the list changes the section; a later initialSection is not followed.
export function SettingsView({ settings, setSettings, initialSection }: SettingsViewProps) {
  const [section, setSection] = useState<SectionId>(() => (isSectionId(initialSection) ? initialSection : 'general'));
  let content;
  switch (section) {
    case 'general':
      content = <GeneralSettingsSection settings={settings} setSettings={setSettings} />;
      break;
    case 'hotkeys':
      content = <HotkeySettingsSection settings={settings} setSettings={setSettings} />;
      break;
    case 'transcription':
      content = <TranscriptionSettingsSection settings={settings} setSettings={setSettings} />;
      break;
    case 'llm':
      content = <AiCleanupSection settings={settings} setSettings={setSettings} />;
      break;
    case 'logs':
      content = <LogViewer />;
      break;
  }
  return (
    <div className="st-view">
      <nav className="st-list" aria-label="Settings sections">
        <h2 className="st-list-heading">Settings</h2>
        {SECTIONS.map(({ id, label, description, Icon }) => (
          <button
            key={id}
            className={`st-list-item${section === id ? ' active' : ''}`}
            aria-current={section === id ? 'page' : undefined}
            onClick={() => setSection(id)}
          >
            <span className="st-list-icon">
              <Icon size={18} />
            </span>
            <span className="st-list-text">
              <span className="st-list-label">{label}</span>
              <span className="st-list-description">{description}</span>
            </span>
            <ChevronRightIcon size={16} className="st-list-chevron" />
          </button>
        ))}
      </nav>
      <div className="st-pane" data-section={section}>
        {content}
      </div>
    </div>
  );
}

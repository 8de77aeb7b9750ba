// What every settings section receives from the settings view.
import type { Settings } from '../../lib/types';

// The root's setter: a complete new record, or a function from the current record to the new one.
export type SettingsUpdate = Settings | ((current: Settings) => Settings);
export type SetSettings = (next: SettingsUpdate) => void;

export interface SectionProps {
  settings: Settings;
  setSettings: SetSettings;
}

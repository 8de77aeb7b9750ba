// The settings record of window "main": the defaults until the stored record has been read, then
// the stored record with every change the page makes, each change saved in turn.
import { useCallback, useRef, useState } from 'react';
import { callCommand } from '../lib/bridge';
import { DEFAULT_SETTINGS, type Settings } from '../lib/types';
import { appLog } from '../features/logs/log-store';
import type { SetSettings, SettingsUpdate } from '../features/settings/types';

export interface SettingsState {
  settings: Settings;
  // The latest record, also between a change and the render that shows it.
  currentSettings: () => Settings;
  setSettings: SetSettings;
  // Takes the answer of the start's get_settings call.
  loadSettings: (answer: Promise<Settings>) => void;
}

export function useSettingsState(): SettingsState {
  const [settings, setSettingsState] = useState<Settings>({ ...DEFAULT_SETTINGS });
  const settingsRef = useRef(settings);
  const settingsLoaded = useRef(false);
  const saveChain = useRef<Promise<unknown>>(Promise.resolve());

  const currentSettings = useCallback(() => settingsRef.current, []);

  const loadSettings = useCallback((answer: Promise<Settings>) => {
    answer.then(
      (loaded) => {
        settingsRef.current = loaded;
        settingsLoaded.current = true;
        setSettingsState(loaded);
        const { groqApiKey: _secret, ...shown } = loaded;
        appLog.info('Settings loaded from backend', shown);
      },
      (error) => appLog.error('Failed to load settings', error),
    );
  }, []);

  // Saves go out one after another, and only once the stored record has been read: a save
  // before that would overwrite the stored settings with defaults.
  const setSettings = useCallback((next: SettingsUpdate) => {
    const record = typeof next === 'function' ? next(settingsRef.current) : next;
    settingsRef.current = record;
    setSettingsState(record);
    if (!settingsLoaded.current) {
      console.error('Failed to save settings', 'the stored settings have not been read yet');
      return;
    }
    saveChain.current = saveChain.current.then(() =>
      callCommand('save_settings', { newSettings: record }).catch((error) => console.error('Failed to save settings', error)),
    );
  }, []);

  return { settings, currentSettings, setSettings, loadSettings };
}

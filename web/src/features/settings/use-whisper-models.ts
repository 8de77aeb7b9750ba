// The speech engine's state for the transcription section: whether the recogniser program is
// installed, the models and which are on disk, the downloads, and the model that dictation uses.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { askConfirm, callCommand } from '../../lib/bridge';
import type { WhisperModelInfo } from '../../lib/types';
import { downloadLog, whisperLog } from '../logs/log-store';
import { pageDownloadTracker } from './download-tracker';
import type { SectionProps } from './types';

export type CliStatus = 'unknown' | 'installed' | 'missing';

// How long "Checking..." stays after the model list has been reloaded.
export const CHECK_LINGER_MS = 1000;

export function useWhisperModels({ settings, setSettings }: SectionProps) {
  const tracker = useRef(pageDownloadTracker()).current;
  const downloads = useSyncExternalStore(tracker.subscribe, tracker.getState);
  const [cli, setCli] = useState<CliStatus>('unknown');
  const [models, setModels] = useState<WhisperModelInfo[]>([]);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [reloading, setReloading] = useState(false);
  const [selected, setSelected] = useState(() => settings.whisperModel || 'auto');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const reload = useCallback(async () => {
    try {
      const list = await callCommand('get_whisper_models');
      whisperLog.info('Models refreshed', { models: list.map((m) => ({ name: m.name, downloaded: m.is_downloaded })) });
      setModels(list);
    } catch (error) {
      whisperLog.error('Failed to refresh models', error);
    }
  }, []);

  // The recogniser and the models on disk can change outside the program (a model put into the
  // folder by hand), so the state is read again whenever the section is shown and whenever the
  // window comes back to the front.
  // A window brought back from the tray is both shown and focused at once: one look serves both.
  useEffect(() => {
    let looking = false;
    const loadStatus = () => {
      if (looking) return;
      looking = true;
      whisperLog.info('Loading Whisper status...');
      callCommand('is_whisper_cli_installed')
        .then(
          (installed) => {
            whisperLog.info('CLI installed status', { installed });
            setCli(installed ? 'installed' : 'missing');
            return reload();
          },
          (error) => whisperLog.error('Failed to load Whisper status', error),
        )
        .finally(() => {
          looking = false;
        });
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') loadStatus();
    };
    loadStatus();
    window.addEventListener('focus', loadStatus);
    document.addEventListener('visibilitychange', onVisibility);
    const stopNotices = tracker.onNotice(({ target, payload }) => {
      if (target === 'cli' && payload.status === 'completed') setCli('installed');
      if (target === 'model' && payload.status === 'completed') reload();
    });
    const pending = timers.current;
    return () => {
      window.removeEventListener('focus', loadStatus);
      document.removeEventListener('visibilitychange', onVisibility);
      stopNotices();
      pending.forEach(clearTimeout);
    };
  }, [tracker, reload]);

  // The stored choice follows the selection; a selection equal to the stored one sends nothing.
  useEffect(() => {
    if (selected === settings.whisperModel) return;
    setSettings((current) => ({ ...current, whisperModel: selected }));
    whisperLog.info(`Model selection changed to: ${selected}`);
    // Only a change of the selection saves; a change of the record from elsewhere does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- deliberately the selection alone
  }, [selected]);

  const onDelete = async (name: string) => {
    const confirmed = await askConfirm(`Are you sure you want to delete the ${name} model? You can re-download it later.`).catch(
      () => false,
    );
    if (!confirmed) return;
    downloadLog.info(`Deleting model: ${name}`);
    setDeleting(name);
    try {
      await callCommand('delete_whisper_model', { modelName: name.toLowerCase() });
      downloadLog.info(`Model deleted: ${name}`);
      await reload();
      setSelected((current) => (current.toLowerCase() === name.toLowerCase() ? 'auto' : current));
    } catch (error) {
      downloadLog.error(`Failed to delete model: ${name}`, error);
    } finally {
      setDeleting(null);
    }
  };

  const onCheckUpdates = async () => {
    setReloading(true);
    whisperLog.info('Checking for model updates...');
    await reload();
    whisperLog.info('Update check complete - models are up to date');
    timers.current.push(setTimeout(() => setReloading(false), CHECK_LINGER_MS));
  };

  return { tracker, downloads, cli, models, deleting, reloading, selected, setSelected, onDelete, onCheckUpdates };
}

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { DownloadIcon, RefreshIcon } from '../../components/icons';
import { askConfirm, callCommand } from '../../lib/bridge';
import type { WhisperModelInfo } from '../../lib/types';
import { downloadLog, whisperLog } from '../logs/log-store';
import { pageDownloadTracker } from './download-tracker';
import { SectionHeader } from './section-parts';
import { CheckIcon, CpuIcon, RadioOffIcon, RadioOnIcon, SpinnerIcon, TrashIcon } from './settings-icons';
import type { SectionProps } from './types';

type CliStatus = 'unknown' | 'installed' | 'missing';

// How long "Checking..." stays after the model list has been reloaded.
export const CHECK_LINGER_MS = 1000;

function ProgressBar({ progress, width, label }: { progress: number; width: string; label: string }) {
  const value = Math.max(0, Math.min(100, Math.trunc(progress)));
  return (
    <span className="st-progress">
      <span
        className="st-progress-track"
        style={{ width }}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value}
      >
        <span className="st-progress-fill" style={{ width: `${value}%` }} />
      </span>
      <span className="st-progress-text">{value}%</span>
    </span>
  );
}

// The speech engine: the recogniser program, the six models (download, delete) and the choice of
// the model that dictation uses.
export function TranscriptionSettingsSection({ settings, setSettings }: SectionProps) {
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

  const downloaded = models.filter((m) => m.is_downloaded);
  const downloadBlocked = cli !== 'installed' || downloads.model.name !== null;

  const choice = (value: string, title: string, detail: string) => {
    const isSelected = value === 'auto' ? selected === 'auto' : value === selected.toLowerCase();
    return (
      <button
        key={value}
        role="radio"
        aria-checked={isSelected}
        className={`st-choice${isSelected ? ' selected' : ''}`}
        onClick={() => setSelected(value)}
      >
        {isSelected ? <RadioOnIcon className="st-radio on" /> : <RadioOffIcon className="st-radio" />}
        <span className="st-choice-text">
          <span className="st-choice-title">{title}</span>
          <span className="st-choice-detail">{detail}</span>
        </span>
        {isSelected && <CheckIcon className="st-choice-check" />}
      </button>
    );
  };

  let engineState;
  if (cli === 'unknown') {
    engineState = <SpinnerIcon size={20} className="animate-spin st-muted-icon" aria-label="Loading" />;
  } else if (cli === 'installed') {
    engineState = (
      <span className="st-installed">
        <CheckIcon /> Installed
      </span>
    );
  } else if (downloads.cli.running) {
    engineState = <ProgressBar progress={downloads.cli.progress} width="6rem" label="Whisper Engine download" />;
  } else {
    engineState = (
      <button className="st-button primary" onClick={() => tracker.downloadCli()}>
        <DownloadIcon /> Download
      </button>
    );
  }

  return (
    <div className="st-section">
      <SectionHeader title="Transcription Settings" subtitle="Configure speech-to-text model" />
      <div className="st-note accent st-row">
        <CpuIcon size={20} className="st-cpu-icon" />
        <div>
          <strong>CPU Only</strong>
          <p>Recommended: Whisper Base or Small for best balance</p>
        </div>
      </div>
      <div className="st-card st-row" role="group" aria-label="Whisper Engine">
        <div className="st-card-text">
          <h3>Whisper Engine</h3>
          <p>Required for transcription. Downloads ~5MB.</p>
          {cli !== 'installed' && downloads.failed.cli !== null && (
            <p className="st-failure" role="alert">
              {downloads.failed.cli}
            </p>
          )}
        </div>
        {engineState}
      </div>
      {downloaded.length > 0 && (
        <div className="st-card">
          <div className="st-card-text">
            <h3>Active Model</h3>
            <p>Select which model to use for transcription</p>
          </div>
          <div className="st-choices" role="radiogroup" aria-label="Active Model">
            {choice('auto', 'Auto (Recommended)', 'Automatically selects the best available model')}
            {downloaded.map((m) => choice(m.name.toLowerCase(), m.name, `${m.size_mb} MB`))}
          </div>
        </div>
      )}
      <div className="st-card" role="group" aria-label="Available Models">
        <div className="st-row">
          <div className="st-card-text">
            <h3>Available Models</h3>
            <p>Download or remove transcription models</p>
          </div>
          <button className="st-button ghost" disabled={reloading} onClick={onCheckUpdates}>
            <RefreshIcon className={reloading ? 'animate-spin' : undefined} /> {reloading ? 'Checking...' : 'Check updates'}
          </button>
        </div>
        <ul className="st-models">
          {models.map((m) => {
            let right;
            if (downloads.model.name === m.name) {
              right = <ProgressBar progress={downloads.model.progress} width="5rem" label={`${m.name} download`} />;
            } else if (m.is_downloaded) {
              right = (
                <>
                  <span className="st-downloaded">Downloaded</span>
                  <button
                    className="st-icon-button danger"
                    title="Delete model"
                    aria-label={`Delete model ${m.name}`}
                    disabled={deleting === m.name}
                    onClick={() => onDelete(m.name)}
                  >
                    {deleting === m.name ? <SpinnerIcon className="animate-spin" /> : <TrashIcon />}
                  </button>
                </>
              );
            } else {
              right = (
                <button
                  className="st-button primary small"
                  disabled={downloadBlocked}
                  aria-label={`Download ${m.name}`}
                  onClick={() => tracker.downloadModel(m.name)}
                >
                  <DownloadIcon /> Download
                </button>
              );
            }
            const failure =
              !m.is_downloaded && downloads.failed.model?.name === m.name ? downloads.failed.model.error : null;
            return (
              <li key={m.name} className={`st-model${m.is_downloaded ? ' downloaded' : ''}`} data-model={m.name}>
                <span className={`st-dot${m.is_downloaded ? ' on' : ''}`} />
                <span className="st-model-name">{m.name}</span>
                <span className="st-model-size">{m.size_mb} MB</span>
                <span className="st-model-right">{right}</span>
                {failure !== null && (
                  <span className="st-failure" role="alert">
                    {failure}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
        {cli !== 'installed' ? (
          <div className="st-warning">Please download the Whisper Engine first before downloading models.</div>
        ) : (
          downloaded.length === 0 && (
            <div className="st-warning">
              Please download at least one model to enable transcription. We recommend "Base" for a good balance of speed and
              accuracy.
            </div>
          )
        )}
      </div>
      <div className="st-note brand">
        <p>
          <strong>Model Updates:</strong> Whisper models are versioned. When updates are available, you can re-download models
          to get the latest version. Your transcription history will not be affected.
        </p>
      </div>
    </div>
  );
}

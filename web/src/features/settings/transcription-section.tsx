import { RefreshIcon } from '../../components/icons';
import { SectionHeader } from './section-parts';
import { CpuIcon } from './settings-icons';
import { EngineState, ModelChoice, ModelRow } from './transcription-rows';
import type { SectionProps } from './types';
import { useWhisperModels } from './use-whisper-models';

// The speech engine: the recogniser program, the six models (download, delete) and the choice of
// the model that dictation uses.
export function TranscriptionSettingsSection(props: SectionProps) {
  const { tracker, downloads, cli, models, deleting, reloading, selected, setSelected, onDelete, onCheckUpdates } =
    useWhisperModels(props);
  const downloaded = models.filter((m) => m.is_downloaded);
  const downloadBlocked = cli !== 'installed' || downloads.model.name !== null;
  const choices = [
    { value: 'auto', title: 'Auto (Recommended)', detail: 'Automatically selects the best available model' },
    ...downloaded.map((m) => ({ value: m.name.toLowerCase(), title: m.name, detail: `${m.size_mb} MB` })),
  ];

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
        <EngineState cli={cli} download={downloads.cli} onDownload={() => tracker.downloadCli()} />
      </div>
      {downloaded.length > 0 && (
        <div className="st-card">
          <div className="st-card-text">
            <h3>Active Model</h3>
            <p>Select which model to use for transcription</p>
          </div>
          <div className="st-choices" role="radiogroup" aria-label="Active Model">
            {choices.map(({ value, title, detail }) => (
              <ModelChoice
                key={value}
                title={title}
                detail={detail}
                selected={value === 'auto' ? selected === 'auto' : value === selected.toLowerCase()}
                onSelect={() => setSelected(value)}
              />
            ))}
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
          {models.map((m) => (
            <ModelRow
              key={m.name}
              model={m}
              downloads={downloads}
              deleting={deleting === m.name}
              downloadBlocked={downloadBlocked}
              onDelete={() => onDelete(m.name)}
              onDownload={() => tracker.downloadModel(m.name)}
            />
          ))}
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

// The rows of the transcription section: the engine's state, a choice of the active model, and
// a model of the list with its download or delete button.
import { DownloadIcon } from '../../components/icons';
import type { WhisperModelInfo } from '../../lib/types';
import type { DownloadState } from './download-tracker';
import { CheckIcon, RadioOffIcon, RadioOnIcon, SpinnerIcon, TrashIcon } from './settings-icons';
import type { CliStatus } from './use-whisper-models';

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

// The right side of the engine's card: loading, installed, its download's bar, or its button.
export function EngineState({ cli, download, onDownload }: {
  cli: CliStatus;
  download: DownloadState['cli'];
  onDownload: () => void;
}) {
  if (cli === 'unknown') return <SpinnerIcon size={20} className="animate-spin st-muted-icon" aria-label="Loading" />;
  if (cli === 'installed') {
    return (
      <span className="st-installed">
        <CheckIcon /> Installed
      </span>
    );
  }
  if (download.running) return <ProgressBar progress={download.progress} width="6rem" label="Whisper Engine download" />;
  return (
    <button className="st-button primary" onClick={onDownload}>
      <DownloadIcon /> Download
    </button>
  );
}

export function ModelChoice({ title, detail, selected, onSelect }: {
  title: string;
  detail: string;
  selected: boolean;
  onSelect: () => void;
}) {
  return (
    <button role="radio" aria-checked={selected} className={`st-choice${selected ? ' selected' : ''}`} onClick={onSelect}>
      {selected ? <RadioOnIcon className="st-radio on" /> : <RadioOffIcon className="st-radio" />}
      <span className="st-choice-text">
        <span className="st-choice-title">{title}</span>
        <span className="st-choice-detail">{detail}</span>
      </span>
      {selected && <CheckIcon className="st-choice-check" />}
    </button>
  );
}

export interface ModelRowProps {
  model: WhisperModelInfo;
  downloads: DownloadState;
  deleting: boolean;
  downloadBlocked: boolean;
  onDelete: () => void;
  onDownload: () => void;
}

export function ModelRow({ model: m, downloads, deleting, downloadBlocked, onDelete, onDownload }: ModelRowProps) {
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
          disabled={deleting}
          onClick={onDelete}
        >
          {deleting ? <SpinnerIcon className="animate-spin" /> : <TrashIcon />}
        </button>
      </>
    );
  } else {
    right = (
      <button className="st-button primary small" disabled={downloadBlocked} aria-label={`Download ${m.name}`} onClick={onDownload}>
        <DownloadIcon /> Download
      </button>
    );
  }
  const failure = !m.is_downloaded && downloads.failed.model?.name === m.name ? downloads.failed.model.error : null;
  return (
    <li className={`st-model${m.is_downloaded ? ' downloaded' : ''}`} data-model={m.name}>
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
}

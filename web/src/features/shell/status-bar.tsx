// The window's status bar: the version or the update notice, the dictation's state or the last
// status message or the shortcuts, and the record button.
import { AlertCircleIcon, CheckCircleIcon, InfoIcon, MicIcon } from '../../components/icons';
import type { StatusMessage } from '../../lib/status-text';
import type { UpdateAvailable } from '../../lib/types';

// The app's version as the status bar shows it.
export const PAGE_VERSION = 'v1.0.0-beta';

export interface StatusBarProps {
  isRecording: boolean;
  isTranscribing: boolean;
  onToggleRecording: () => void;
  hotkeyToggle: string;
  hotkeyPushToTalk: string;
  statusMessage: StatusMessage | null;
  updateAvailable: UpdateAvailable | null;
  onShowUpdate: () => void;
}

export function StatusBar(props: StatusBarProps) {
  const { isRecording, isTranscribing, onToggleRecording, hotkeyToggle, hotkeyPushToTalk, statusMessage } = props;
  const { updateAvailable, onShowUpdate } = props;
  const statusClass = isRecording ? 'recording' : isTranscribing ? 'transcribing' : '';
  return (
    <footer className={`status-bar ${statusClass}`}>
      <div className="status-left">
        {updateAvailable ? (
          <button
            className="update-chip mono"
            title={`Update v${updateAvailable.version} available — click to install`}
            onClick={onShowUpdate}
          >
            <span className="dot amber animate-pulse" /> v{updateAvailable.version} available
          </button>
        ) : (
          <span className="version-chip mono">
            <span className="dot ok" title="App is up to date and working" /> {PAGE_VERSION}
          </span>
        )}
      </div>
      <div className="status-center" data-testid="status-center">
        {isRecording ? (
          <>
            <span className="dot big red animate-pulse" />
            <span className="status-strong">Recording...</span>
            <span className="status-hint">Press hotkey or click to stop</span>
          </>
        ) : isTranscribing ? (
          <>
            <span className="ring-spinner animate-spin" />
            <span className="status-strong">Transcribing...</span>
          </>
        ) : statusMessage ? (
          <span className={`status-message ${statusMessage.type} animate-fade-in`} role="status">
            {statusMessage.type === 'success' ? (
              <CheckCircleIcon />
            ) : statusMessage.type === 'info' ? (
              <InfoIcon />
            ) : (
              <AlertCircleIcon />
            )}
            {statusMessage.text}
          </span>
        ) : (
          <>
            <kbd className="keycap mono">{hotkeyToggle}</kbd> <span className="status-hint">toggle</span>
            <kbd className="keycap mono">{hotkeyPushToTalk}</kbd> <span className="status-hint">push-to-talk</span>
          </>
        )}
      </div>
      <div className="status-right">
        <button
          className={`record-button ${statusClass}`}
          title={isRecording ? 'Stop recording' : isTranscribing ? 'Processing...' : `Start recording (${hotkeyToggle})`}
          aria-label={isRecording ? 'Stop recording' : isTranscribing ? 'Processing...' : 'Start recording'}
          disabled={isTranscribing}
          onClick={onToggleRecording}
        >
          {isRecording ? (
            <span className="stop-square" />
          ) : isTranscribing ? (
            <span className="ring-spinner white animate-spin" />
          ) : (
            <MicIcon size={20} />
          )}
        </button>
      </div>
    </footer>
  );
}

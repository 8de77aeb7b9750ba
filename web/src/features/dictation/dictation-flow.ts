// The dictation flow of window "main": turns the shortcut events into start and stop commands,
// and the recording events into the overlay, the paste and the status line. A plain object so
// that tests can drive it with fake timers; AppRoot binds it to its state.
import type { CallCommand } from '../../lib/bridge';
import type { RecordingEvent, Settings } from '../../lib/types';
import { isNonSpeechText, startFailureLabel, type StatusMessage } from '../../lib/status-text';
import type { CategoryLogger } from '../logs/log-store';

export type { StatusMessage, StatusType } from '../../lib/status-text';

// The command map's own call: a command the map does not name, or arguments it does not take,
// do not compile.
export type Call = CallCommand;

export interface FlowDeps {
  call: Call;
  settings: () => Settings; // the current settings record
  setRecording: (value: boolean) => void;
  setTranscribing: (value: boolean) => void;
  setStatus: (status: StatusMessage | null) => void;
  recordingLog: CategoryLogger;
  hotkeyLog: CategoryLogger;
  // True while the settings page records a new shortcut: no dictation starts then.
  capturingShortcut?: () => boolean;
}

export const STATUS_DURATION_MS = 4000;
export const DEFAULT_OVERLAY_DURATION_MS = 3000;

export { isNonSpeechText };

// A start refused because a recording is already running is the race of two quick presses
// (the second arrives before "started"); it is logged, not shown.
const ALREADY_RECORDING = 'Already recording';

export class DictationFlow {
  private recording = false;
  // A push-to-talk start that has been asked for but not yet reported "started", and whether its
  // shortcut has already been let go. The release can come first (a quick tap, or a press while
  // the previous dictation is still being transcribed, whose start waits for it): that recording
  // is stopped as soon as it starts, so that it never records with the shortcut up.
  private pushStartPending = false;
  private pushReleasedEarly = false;
  private closeTimers = new Set<ReturnType<typeof setTimeout>>();

  constructor(private readonly deps: FlowDeps) {}

  get isRecording(): boolean {
    return this.recording;
  }

  // Answers whether a start was asked for.
  start(mode: 'toggle' | 'push_to_talk'): boolean {
    const { call, recordingLog } = this.deps;
    if (this.deps.capturingShortcut?.()) {
      recordingLog.info('Not starting a recording while a new shortcut is recorded', { mode });
      return false;
    }
    recordingLog.info('Starting recording...', { mode });
    call('start_recording', { mode }).catch((error) => {
      recordingLog.error('Recording error', error);
      if (mode === 'push_to_talk') this.clearPushStart();
      if (String(error) === ALREADY_RECORDING) return;
      // A microphone that cannot be opened: say so in the status line and, where the person is
      // looking, in the overlay's pill.
      this.showStatus({ text: String(error), type: 'error' });
      this.showStartFailure(String(error));
    });
    return true;
  }

  stop(): void {
    const { call, recordingLog } = this.deps;
    recordingLog.info('Stopping recording...');
    call('stop_recording').catch((error) => recordingLog.error('Recording error', error));
  }

  toggle(): void {
    this.deps.recordingLog.info('Toggle recording called', { currentState: this.recording });
    if (this.recording) this.stop();
    else this.start('toggle');
  }

  onHotkeyToggle(): void {
    this.deps.hotkeyLog.info('Toggle hotkey received from backend');
    this.toggle();
  }

  onPushStart(): void {
    this.deps.hotkeyLog.info('Push-to-talk start');
    if (!this.recording && this.start('push_to_talk')) {
      this.pushStartPending = true;
      this.pushReleasedEarly = false;
    }
  }

  onPushStop(): void {
    this.deps.hotkeyLog.info('Push-to-talk stop');
    if (this.recording) this.stop();
    else if (this.pushStartPending) this.pushReleasedEarly = true;
  }

  onRecordingEvent(payload: RecordingEvent): void {
    const { call, recordingLog, setTranscribing, setStatus } = this.deps;
    recordingLog.debug('Recording event received', payload);
    switch (payload?.event_type) {
      case 'started': {
        recordingLog.info('Recording started');
        this.setRecordingFlag(true);
        setTranscribing(false);
        setStatus(null);
        // A new recording outlives the previous dictation's pending overlay close.
        this.cancelOverlayClose();
        call('show_overlay', { position: this.deps.settings().overlayPosition }).catch((error) =>
          recordingLog.error('Failed to show overlay', error),
        );
        const releasedEarly = this.pushStartPending && this.pushReleasedEarly;
        this.clearPushStart();
        if (releasedEarly) {
          recordingLog.info('Push-to-talk was released before the recording started');
          this.stop();
        }
        break;
      }
      case 'transcribing':
        recordingLog.info('Transcribing audio...');
        this.setRecordingFlag(false);
        setTranscribing(true);
        break;
      case 'completed':
        this.onCompleted(payload.text ?? null);
        break;
      case 'error':
        recordingLog.error('Recording error from backend', payload);
        this.setRecordingFlag(false);
        setTranscribing(false);
        this.showStatus({ text: 'Recording failed', type: 'error' });
        this.closeOverlay();
        break;
      default:
        break;
    }
  }

  private onCompleted(text: string | null): void {
    const { call, recordingLog, setTranscribing, setStatus } = this.deps;
    recordingLog.info('Recording completed', { text: text?.substring(0, 100) });
    this.setRecordingFlag(false);
    setTranscribing(false);
    if (text) {
      if (isNonSpeechText(text)) {
        this.showStatus({ text, type: 'info' });
      } else {
        call('paste_text', { text }).catch((error) => {
          recordingLog.error('Failed to paste text', error);
          setStatus({ text: 'Failed to paste text', type: 'error' });
        });
        this.showStatus({ text: 'Transcribed and pasted!', type: 'success' });
      }
    }
    this.closeOverlayLater();
  }

  // The pill's notice form for the overlay duration: the overlay page is told the words first,
  // then the window is shown.
  private showStartFailure(error: string): void {
    const { call, recordingLog } = this.deps;
    this.cancelOverlayClose();
    call('plugin:event|emit', { event: 'overlay_notice', payload: { label: startFailureLabel(error) } })
      .then(() => call('show_overlay', { position: this.deps.settings().overlayPosition }))
      .catch((failure) => recordingLog.error('Failed to show overlay', failure));
    this.closeOverlayLater();
  }

  private closeOverlayLater(): void {
    const duration = this.deps.settings().overlayDurationMs || DEFAULT_OVERLAY_DURATION_MS;
    const timer = setTimeout(() => {
      this.closeTimers.delete(timer);
      this.closeOverlay();
    }, duration);
    this.closeTimers.add(timer);
  }

  private cancelOverlayClose(): void {
    for (const timer of this.closeTimers) clearTimeout(timer);
    this.closeTimers.clear();
  }

  private showStatus(status: StatusMessage): void {
    this.deps.setStatus(status);
    setTimeout(() => this.deps.setStatus(null), STATUS_DURATION_MS);
  }

  private closeOverlay(): void {
    this.deps.call('close_overlay').catch((error) => console.error('Failed to close overlay', error));
  }

  private clearPushStart(): void {
    this.pushStartPending = false;
    this.pushReleasedEarly = false;
  }

  private setRecordingFlag(value: boolean): void {
    this.recording = value;
    this.deps.setRecording(value);
  }
}

// The dictation flow of window "main": turns the shortcut events into start and stop commands,
// and the recording events into the overlay, the paste and the status line. A plain object so
// that tests can drive it with fake timers; useDictation binds it to the main window's state.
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
// The status of a dictation that was pasted but could not be kept in the history.
export const NOT_SAVED_STATUS = 'Pasted, but not saved to the history';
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
  // The running recording lost its microphone: the pill shows so for the overlay duration, and
  // the failure that its stop reports does not close the pill early.
  private microphoneLost = false;
  // A dictation's transcription runs, and how many retries of stored recordings run: the status
  // line shows "Transcribing..." while either does.
  private dictationTranscribing = false;
  private retries = 0;
  // The overlay was shown for a retry and no recording has taken it over since.
  private overlayForRetry = false;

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
    const { call, recordingLog, setStatus } = this.deps;
    recordingLog.debug('Recording event received', payload);
    switch (payload?.event_type) {
      case 'started': {
        recordingLog.info('Recording started');
        this.setRecordingFlag(true);
        this.overlayForRetry = false;
        this.setDictationTranscribing(false);
        setStatus(null);
        // A new recording outlives the previous dictation's pending overlay close.
        this.cancelOverlayClose();
        call('show_overlay', { position: this.deps.settings().overlayPosition }).catch((error) =>
          recordingLog.error('Failed to show overlay', error),
        );
        this.microphoneLost = false;
        const releasedEarly = this.pushStartPending && this.pushReleasedEarly;
        this.clearPushStart();
        if (releasedEarly) {
          recordingLog.info('Push-to-talk was released before the recording started');
          this.stop();
        }
        break;
      }
      case 'microphone_lost':
        this.onMicrophoneLost(payload.error ?? null);
        break;
      case 'transcribing':
        recordingLog.info('Transcribing audio...');
        this.setRecordingFlag(false);
        this.setDictationTranscribing(true);
        break;
      case 'completed':
        this.onCompleted(payload.text ?? null);
        break;
      case 'error':
        recordingLog.error('Recording error from backend', payload);
        this.setRecordingFlag(false);
        this.setDictationTranscribing(false);
        if (payload.text && !isNonSpeechText(payload.text)) {
          // The words came through but could not be stored (a full disk): they are pasted all the
          // same, and the status says that the history does not have them.
          this.paste(payload.text, { text: NOT_SAVED_STATUS, type: 'error' });
        } else {
          this.showStatus({ text: 'Recording failed', type: 'error' });
        }
        if (!this.microphoneLost) this.closeOverlay();
        break;
      default:
        break;
    }
  }

  // The recording is over the moment its stream fails: the overlay page shows the notice form of
  // the pill (it hears the same event), which closes after the overlay duration, and the stop is
  // asked for at once, so that a held or toggled shortcut need not end it.
  private onMicrophoneLost(error: string | null): void {
    const { recordingLog } = this.deps;
    recordingLog.error('Microphone lost during the recording', error);
    this.microphoneLost = true;
    this.clearPushStart();
    this.cancelOverlayClose();
    this.closeOverlayLater();
    if (this.recording) this.stop();
  }

  private onCompleted(text: string | null): void {
    const { recordingLog } = this.deps;
    recordingLog.info('Recording completed', { text: text?.substring(0, 100) });
    this.setRecordingFlag(false);
    this.setDictationTranscribing(false);
    if (text) {
      if (isNonSpeechText(text)) {
        this.showStatus({ text, type: 'info' });
      } else {
        this.paste(text, { text: 'Transcribed and pasted!', type: 'success' });
      }
    }
    this.closeOverlayLater();
  }

  // Pastes `text` and shows `status`, which a failed paste replaces.
  private paste(text: string, status: StatusMessage): void {
    const { call, recordingLog, setStatus } = this.deps;
    call('paste_text', { text }).catch((error) => {
      recordingLog.error('Failed to paste text', error);
      setStatus({ text: 'Failed to paste text', type: 'error' });
    });
    this.showStatus(status);
  }

  // A retry of a stored recording runs the recogniser as a dictation does: the status line says
  // "Transcribing..." and, unless a dictation has the overlay, the pill shows its processing
  // form until the last retry ends.
  beginRetry(): void {
    const { call, recordingLog } = this.deps;
    this.retries += 1;
    this.updateTranscribing();
    if (this.recording || this.dictationTranscribing || this.overlayForRetry) return;
    this.overlayForRetry = true;
    this.cancelOverlayClose();
    call('plugin:event|emit', { event: 'overlay_processing', payload: null })
      .then(() => call('show_overlay', { position: this.deps.settings().overlayPosition }))
      .catch((failure) => recordingLog.error('Failed to show overlay', failure));
  }

  endRetry(): void {
    this.retries = Math.max(0, this.retries - 1);
    this.updateTranscribing();
    if (this.retries > 0 || !this.overlayForRetry) return;
    this.overlayForRetry = false;
    this.closeOverlay();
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

  private setDictationTranscribing(value: boolean): void {
    this.dictationTranscribing = value;
    this.updateTranscribing();
  }

  private updateTranscribing(): void {
    this.deps.setTranscribing(this.dictationTranscribing || this.retries > 0);
  }

  private setRecordingFlag(value: boolean): void {
    this.recording = value;
    this.deps.setRecording(value);
  }
}

// The dictation of window "main": one DictationFlow for the life of the window, bound to the
// recording and transcribing flags and the status line, and driven by the shortcut and
// recording events.
import { useRef, useState } from 'react';
import { callCommand } from '../lib/bridge';
import { isShortcutCaptureActive } from '../lib/shortcut-capture';
import type { Settings } from '../lib/types';
import { useEvent } from '../lib/use-event';
import { DictationFlow, type StatusMessage } from '../features/dictation/dictation-flow';
import { hotkeyLog, recordingLog } from '../features/logs/log-store';

export interface Dictation {
  isRecording: boolean;
  isTranscribing: boolean;
  statusMessage: StatusMessage | null;
  // The record button: starts a recording, or stops the running one.
  toggle: () => void;
  // A retry of a stored recording starts (true) or ends (false).
  onRetryChange: (running: boolean) => void;
}

// `settings` answers the current settings record (the overlay's place and duration).
export function useDictation(settings: () => Settings): Dictation {
  const [isRecording, setRecording] = useState(false);
  const [isTranscribing, setTranscribing] = useState(false);
  const [statusMessage, setStatus] = useState<StatusMessage | null>(null);
  const flowRef = useRef<DictationFlow | null>(null);
  flowRef.current ??= new DictationFlow({
    call: callCommand,
    settings,
    setRecording,
    setTranscribing,
    setStatus,
    recordingLog,
    hotkeyLog,
    capturingShortcut: isShortcutCaptureActive,
  });
  const flow = flowRef.current;

  useEvent('hotkey_toggle', () => flow.onHotkeyToggle());
  useEvent('hotkey_push_start', () => flow.onPushStart());
  useEvent('hotkey_push_stop', () => flow.onPushStop());
  useEvent('recording_event', ({ payload }) => flow.onRecordingEvent(payload));

  return {
    isRecording,
    isTranscribing,
    statusMessage,
    toggle: () => flow.toggle(),
    onRetryChange: (running) => (running ? flow.beginRetry() : flow.endRetry()),
  };
}

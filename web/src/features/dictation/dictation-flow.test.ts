import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgsParam, CommandName, CommandResult } from '../../lib/bridge';
import { DEFAULT_SETTINGS, type Settings } from '../../lib/types';
import { CategoryLogger, LogStore } from '../logs/log-store';
import { DictationFlow, isNonSpeechText, type StatusMessage } from './dictation-flow';

type Step =
  | { at: number; hotkey: 'toggle' | 'push_start' | 'push_stop' }
  | { at: number; event: string; text?: string | null }
  | { at: number; button: true };

interface Setup {
  settings?: Partial<Settings>;
  failing?: Record<string, string>;
  capturingShortcut?: () => boolean;
}

function harness({ settings = {}, failing = {}, capturingShortcut }: Setup = {}) {
  const t0 = Date.now();
  const calls: Array<[number, string, Record<string, unknown>?]> = [];
  const statuses: Array<[number, StatusMessage | null]> = [];
  const flags: Array<[number, string, boolean]> = [];
  const store = new LogStore();
  // The flow reads none of the answers: each call resolves with null unless it is made to fail.
  function call<C extends CommandName>(cmd: C, ...rest: CommandArgsParam<C>): Promise<CommandResult<C>> {
    const [args] = rest;
    calls.push(args === undefined ? [Date.now() - t0, cmd] : [Date.now() - t0, cmd, args]);
    return failing[cmd] ? Promise.reject(failing[cmd]) : Promise.resolve(null as CommandResult<C>);
  }
  const flow = new DictationFlow({
    call,
    settings: () => ({ ...DEFAULT_SETTINGS, ...settings }),
    setRecording: (v) => flags.push([Date.now() - t0, 'recording', v]),
    setTranscribing: (v) => flags.push([Date.now() - t0, 'transcribing', v]),
    setStatus: (s) => statuses.push([Date.now() - t0, s]),
    recordingLog: new CategoryLogger(store, 'Recording'),
    hotkeyLog: new CategoryLogger(store, 'Hotkey'),
    capturingShortcut,
  });
  async function play(steps: Step[], until = 10000) {
    for (const step of steps) {
      await vi.advanceTimersByTimeAsync(step.at - (Date.now() - t0));
      if ('hotkey' in step) {
        if (step.hotkey === 'toggle') flow.onHotkeyToggle();
        if (step.hotkey === 'push_start') flow.onPushStart();
        if (step.hotkey === 'push_stop') flow.onPushStop();
      } else if ('event' in step) {
        flow.onRecordingEvent({ event_type: step.event, text: step.text });
      } else {
        flow.toggle();
      }
      await vi.advanceTimersByTimeAsync(0);
    }
    await vi.advanceTimersByTimeAsync(until - (Date.now() - t0));
  }
  const logs = () => store.getLogs().map((e) => `${e.level} ${e.category} ${e.message}`);
  return { flow, calls, statuses, flags, play, logs };
}

describe('isNonSpeechText', () => {
  it.each([
    ['Recording too short', true],
    ['No speech detected', true],
    ['Heard music, not speech', true],
    ['Too much background noise', true],
    ["Couldn't transcribe: boom", true],
    ['[No Whisper model downloaded. Please download a model in Settings > Transcription]', true],
    [' Heard music', false],
    ['heard music', false],
    ['Hello world', false],
    ['No speeches were made', true],
  ])('%j → %s', (text, expected) => expect(isNonSpeechText(text)).toBe(expected));
});

describe('DictationFlow', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const method of ['log', 'debug', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  });
  afterEach(() => vi.useRealTimers());

  it('runs the push-to-talk road: start, overlay, stop, paste, status and overlay close', async () => {
    const h = harness({ settings: { overlayPosition: 'top-left' } });
    await h.play([
      { at: 0, hotkey: 'push_start' },
      { at: 10, event: 'started' },
      { at: 1000, hotkey: 'push_stop' },
      { at: 1010, event: 'stopped' },
      { at: 1020, event: 'transcribing' },
      { at: 1500, event: 'completed', text: 'Ship it.' },
    ]);
    expect(h.calls).toEqual([
      [0, 'start_recording', { mode: 'push_to_talk' }],
      [10, 'show_overlay', { position: 'top-left' }],
      [1000, 'stop_recording'],
      [1500, 'paste_text', { text: 'Ship it.' }],
      [4500, 'close_overlay'],
    ]);
    expect(h.statuses).toEqual([
      [10, null],
      [1500, { text: 'Transcribed and pasted!', type: 'success' }],
      [5500, null],
    ]);
    expect(h.flags).toEqual([
      [10, 'recording', true],
      [10, 'transcribing', false],
      [1020, 'recording', false],
      [1020, 'transcribing', true],
      [1500, 'recording', false],
      [1500, 'transcribing', false],
    ]);
    expect(h.logs()).toEqual([
      'info Hotkey Push-to-talk start',
      'info Recording Starting recording...',
      'debug Recording Recording event received',
      'info Recording Recording started',
      'info Hotkey Push-to-talk stop',
      'info Recording Stopping recording...',
      'debug Recording Recording event received',
      'debug Recording Recording event received',
      'info Recording Transcribing audio...',
      'debug Recording Recording event received',
      'info Recording Recording completed',
    ]);
  });

  it.each([
    ['a non-speech text', 'Recording too short', { text: 'Recording too short', type: 'info' }],
    ['a bracketed notice', '[No Whisper model downloaded. Please download a model in Settings > Transcription]',
      { text: '[No Whisper model downloaded. Please download a model in Settings > Transcription]', type: 'info' }],
    ['an empty text', '', null],
    ['no text', null, null],
  ])('on completion with %s shows, pastes nothing and still closes the overlay', async (_, text, status) => {
    const h = harness();
    await h.play([{ at: 0, event: 'started' }, { at: 100, event: 'completed', text }]);
    expect(h.calls.map((c) => c[1])).toEqual(['show_overlay', 'close_overlay']);
    expect(h.calls[1][0]).toBe(3100);
    expect(h.statuses).toEqual(status ? [[0, null], [100, status], [4100, null]] : [[0, null]]);
  });

  it.each([
    [0, 3000],
    [2500, 2500],
    [7000, 7000],
  ])('closes the overlay %i ms setting after %i ms', async (setting, after) => {
    const h = harness({ settings: { overlayDurationMs: setting } });
    await h.play([{ at: 0, event: 'completed', text: 'x' }], 20000);
    expect(h.calls.filter((c) => c[1] === 'close_overlay').map((c) => c[0])).toEqual([after]);
  });

  it.each([
    [
      'a tap released before its started event',
      [
        { at: 0, hotkey: 'push_start' },
        { at: 5, hotkey: 'push_stop' },
        { at: 20, event: 'started' },
      ],
      [[0, 'start_recording'], [20, 'show_overlay'], [20, 'stop_recording']],
    ],
    [
      'a press and release while the previous dictation is still transcribed, whose start waits for it',
      [
        { at: 0, event: 'started' },
        { at: 100, event: 'transcribing' },
        { at: 200, hotkey: 'push_start' },
        { at: 400, hotkey: 'push_stop' },
        { at: 3000, event: 'completed', text: 'First.' },
        { at: 3010, event: 'started' },
      ],
      [[0, 'show_overlay'], [200, 'start_recording'], [3000, 'paste_text'], [3010, 'show_overlay'], [3010, 'stop_recording']],
    ],
    [
      'a release after its started event',
      [
        { at: 0, hotkey: 'push_start' },
        { at: 20, event: 'started' },
        { at: 900, hotkey: 'push_stop' },
      ],
      [[0, 'start_recording'], [20, 'show_overlay'], [900, 'stop_recording']],
    ],
  ] as Array<[string, Step[], Array<[number, string]>]>)(
    'stops a push-to-talk recording once for %s',
    async (_, steps, expected) => {
      const h = harness();
      await h.play(steps, 3500);
      expect(h.calls.map((c) => [c[0], c[1]])).toEqual(expected);
    },
  );

  it('keeps a later recording when the released push-to-talk start was refused', async () => {
    const h = harness({ failing: { start_recording: 'Already recording' } });
    await h.play([
      { at: 0, hotkey: 'push_start' },
      { at: 5, hotkey: 'push_stop' },
      // The start was refused: the recording that starts next (a toggle's) is not the released one.
      { at: 50, event: 'started' },
    ]);
    expect(h.calls.filter((c) => c[1] === 'stop_recording')).toEqual([]);
  });

  it('starts a toggle recording when the toggle shortcut comes during transcription', async () => {
    const h = harness();
    await h.play([
      { at: 0, hotkey: 'toggle' },
      { at: 10, event: 'started' },
      { at: 100, hotkey: 'toggle' },
      { at: 110, event: 'transcribing' },
      { at: 200, hotkey: 'toggle' },
    ]);
    expect(h.calls.filter((c) => c[1] !== 'show_overlay')).toEqual([
      [0, 'start_recording', { mode: 'toggle' }],
      [100, 'stop_recording'],
      [200, 'start_recording', { mode: 'toggle' }],
    ]);
  });

  it('sends a second start when a toggle comes before the first started event', async () => {
    const h = harness({ failing: {} });
    await h.play([{ at: 0, button: true }, { at: 1, button: true }]);
    expect(h.calls).toEqual([
      [0, 'start_recording', { mode: 'toggle' }],
      [1, 'start_recording', { mode: 'toggle' }],
    ]);
  });

  it('on a back-end error shows "Recording failed" for 4 s and closes the overlay at once', async () => {
    const h = harness();
    await h.play([{ at: 0, event: 'started' }, { at: 300, event: 'error' }]);
    expect(h.calls.map((c) => [c[0], c[1]])).toEqual([
      [0, 'show_overlay'],
      [300, 'close_overlay'],
    ]);
    expect(h.statuses).toEqual([[0, null], [300, { text: 'Recording failed', type: 'error' }], [4300, null]]);
    expect(h.flags.slice(-2)).toEqual([[300, 'recording', false], [300, 'transcribing', false]]);
    expect(h.logs()).toContain('error Recording Recording error from backend');
  });

  // A dictation that was not stored (a full disk) closes with an error that still carries its
  // words: they are pasted, and the status says they are not in the history.
  it('pastes the words of an error that carries them, with a status that they were not saved', async () => {
    const h = harness();
    await h.play([
      { at: 0, event: 'started' },
      { at: 300, event: 'error', text: 'Keep these words.' },
    ]);
    expect(h.calls.map((c) => [c[0], c[1], c[2]])).toEqual([
      [0, 'show_overlay', { position: 'bottom-center' }],
      [300, 'paste_text', { text: 'Keep these words.' }],
      [300, 'close_overlay', undefined],
    ]);
    expect(h.statuses).toEqual([
      [0, null],
      [300, { text: 'Pasted, but not saved to the history', type: 'error' }],
      [4300, null],
    ]);
    expect(h.logs()).toContain('error Recording Recording error from backend');
  });

  // The pill says "Microphone lost" (the overlay page hears the event itself) for the overlay
  // duration from the moment the stream fails; the stop is asked for at once, and the failure it
  // reports neither closes the pill early nor is followed by a stop of the released shortcut.
  it('a lost microphone stops the recording at once and keeps the pill for the overlay duration', async () => {
    const h = harness({ settings: { overlayDurationMs: 2000 } });
    await h.play([
      { at: 0, hotkey: 'push_start' },
      { at: 50, event: 'started' },
      { at: 1500, event: 'microphone_lost' },
      { at: 1600, event: 'stopped' },
      { at: 1600, event: 'transcribing' },
      { at: 1650, event: 'error' },
      { at: 2500, hotkey: 'push_stop' },
    ]);
    expect(h.calls.map((c) => [c[0], c[1]])).toEqual([
      [0, 'start_recording'],
      [50, 'show_overlay'],
      [1500, 'stop_recording'],
      [3500, 'close_overlay'],
    ]);
    expect(h.statuses).toContainEqual([1650, { text: 'Recording failed', type: 'error' }]);
    expect(h.logs()).toContain('error Recording Microphone lost during the recording');
  });

  it('a new recording after a lost microphone closes its overlay on an error again', async () => {
    const h = harness();
    await h.play([
      { at: 0, event: 'started' },
      { at: 100, event: 'microphone_lost' },
      { at: 200, event: 'error' },
      { at: 5000, event: 'started' },
      { at: 5100, event: 'error' },
    ]);
    expect(h.calls.map((c) => [c[0], c[1]])).toEqual([
      [0, 'show_overlay'],
      [100, 'stop_recording'],
      [3100, 'close_overlay'],
      [5000, 'show_overlay'],
      [5100, 'close_overlay'],
    ]);
  });

  it('a retry shows "Transcribing..." and the processing pill until it ends', async () => {
    const h = harness();
    h.flow.beginRetry();
    await vi.advanceTimersByTimeAsync(0);
    h.flow.beginRetry(); // a second row's retry: the overlay is already shown
    await vi.advanceTimersByTimeAsync(100);
    h.flow.endRetry();
    await vi.advanceTimersByTimeAsync(100);
    h.flow.endRetry();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.map((c) => [c[0], c[1], c[2]])).toEqual([
      [0, 'plugin:event|emit', { event: 'overlay_processing', payload: null }],
      [0, 'show_overlay', { position: DEFAULT_SETTINGS.overlayPosition }],
      [200, 'close_overlay', undefined],
    ]);
    expect(h.flags).toEqual([
      [0, 'transcribing', true],
      [0, 'transcribing', true],
      [100, 'transcribing', true],
      [200, 'transcribing', false],
    ]);
  });

  // A dictation owns the overlay: a retry neither takes it over nor closes it, and the status
  // line stays "Transcribing..." while either still runs.
  it('a retry beside a dictation leaves the overlay to the dictation', async () => {
    const h = harness();
    await h.play([{ at: 0, event: 'started' }], 0);
    h.flow.beginRetry();
    await h.play([{ at: 100, event: 'transcribing' }], 100);
    h.flow.endRetry();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.flags.at(-1)).toEqual([100, 'transcribing', true]);
    await h.play([{ at: 300, event: 'completed', text: 'Ship it.' }], 300);
    expect(h.flags.at(-1)).toEqual([300, 'transcribing', false]);
    expect(h.calls.map((c) => c[1])).toEqual(['show_overlay', 'paste_text']);
  });

  it('logs failed commands and leaves the flags to the events', async () => {
    const h = harness({ failing: { start_recording: 'Already recording', stop_recording: 'Not recording', show_overlay: 'no window' } });
    await h.play([{ at: 0, hotkey: 'toggle' }, { at: 10, event: 'started' }, { at: 20, hotkey: 'toggle' }]);
    expect(h.logs().filter((l) => l.startsWith('error'))).toEqual([
      'error Recording Recording error',
      'error Recording Failed to show overlay',
      'error Recording Recording error',
    ]);
    expect(h.flags).toEqual([[10, 'recording', true], [10, 'transcribing', false]]);
  });

  // A start that failed: the whole error in the status line, a few words in the overlay's pill
  // for the overlay duration.
  it.each([
    ['Failed to start recording: No input device available', 'No microphone'],
    ['Failed to start recording: Failed to open stream: Device unavailable', 'Mic failed'],
  ])('shows the start failure %j in the status line and the pill %j', async (error, label) => {
    const h = harness({ failing: { start_recording: error }, settings: { overlayDurationMs: 2000 } });
    await h.play([{ at: 0, hotkey: 'push_start' }, { at: 500, hotkey: 'push_stop' }]);
    expect(h.statuses).toEqual([
      [0, { text: error, type: 'error' }],
      [4000, null],
    ]);
    expect(h.calls).toEqual([
      [0, 'start_recording', { mode: 'push_to_talk' }],
      [0, 'plugin:event|emit', { event: 'overlay_notice', payload: { label } }],
      [0, 'show_overlay', { position: 'bottom-center' }],
      [2000, 'close_overlay'],
    ]);
    expect(h.flags).toEqual([]);
    expect(h.logs()).toContain('error Recording Recording error');
  });

  it('a recording that starts after a failed start keeps its overlay', async () => {
    const h = harness({ failing: { start_recording: 'Failed to start recording: No input device available' } });
    await h.play([{ at: 0, hotkey: 'push_start' }, { at: 1000, event: 'started' }], 8000);
    expect(h.calls.filter((c) => c[1] === 'close_overlay')).toEqual([]);
  });

  it('starts nothing while a new shortcut is recorded, and stops what runs', async () => {
    let capturing = true;
    const h = harness({ capturingShortcut: () => capturing });
    const flow = h.flow;
    flow.onHotkeyToggle();
    flow.onPushStart();
    flow.toggle();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual([]);
    capturing = false;
    flow.onPushStart();
    flow.onRecordingEvent({ event_type: 'started' });
    capturing = true;
    flow.onPushStop();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.map((c) => c[1])).toEqual(['start_recording', 'show_overlay', 'stop_recording']);
  });

  it('replaces the success status with an error when the paste fails', async () => {
    const h = harness({ failing: { paste_text: 'Failed to simulate keyboard: no display' } });
    await h.play([{ at: 0, event: 'completed', text: 'hello' }]);
    expect(h.statuses).toEqual([
      [0, { text: 'Transcribed and pasted!', type: 'success' }],
      [0, { text: 'Failed to paste text', type: 'error' }],
      [4000, null],
    ]);
    expect(h.logs()).toContain('error Recording Failed to paste text');
  });

  it('cancels the pending overlay close when a new recording starts', async () => {
    const h = harness();
    await h.play([
      { at: 0, event: 'completed', text: 'one' },
      { at: 1000, event: 'started' },
      { at: 1500, event: 'completed', text: 'two' },
    ]);
    expect(h.calls.filter((c) => c[1] === 'close_overlay').map((c) => c[0])).toEqual([4500]);
  });

  it('never cancels status timers: an earlier timer clears a later status', async () => {
    const h = harness();
    await h.play([
      { at: 0, event: 'completed', text: 'Recording too short' },
      { at: 2000, event: 'completed', text: 'No speech detected' },
    ]);
    expect(h.statuses.map(([t, s]) => [t, s?.text ?? null])).toEqual([
      [0, 'Recording too short'],
      [2000, 'No speech detected'],
      [4000, null],
      [6000, null],
    ]);
  });

  it('ignores unknown event types and "stopped"', async () => {
    const h = harness();
    await h.play([{ at: 0, event: 'stopped' }, { at: 1, event: 'paused' }]);
    expect(h.calls).toEqual([]);
    expect(h.flags).toEqual([]);
  });
});

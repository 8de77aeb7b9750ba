// Read by the type check only (it is neither a test nor part of the page): every marked line
// must be refused, so that the dictation flow cannot send a command the command map does not
// name, nor arguments that the command does not take. A line that the type check starts to
// accept fails the check.
import type { Call } from './dictation-flow';

export function refusedCalls(call: Call): void {
  // @ts-expect-error A misspelt command.
  void call('paste_txt', { text: 'x' });
  // @ts-expect-error The paste's argument is `text`.
  void call('paste_text', { value: 'x' });
  // @ts-expect-error A start names its mode.
  void call('start_recording');
  // @ts-expect-error A mode the program does not have.
  void call('start_recording', { mode: 'hold' });
  // @ts-expect-error The stop answers the text, not a row.
  void call('stop_recording').then((row: { id: number }) => row.id);
}

// The flow's own calls, as it sends them.
export function acceptedCalls(call: Call): void {
  void call('start_recording', { mode: 'push_to_talk' });
  void call('stop_recording').then((text: string) => text.length);
  void call('paste_text', { text: 'x' });
  void call('show_overlay', { position: 'bottom' });
  void call('close_overlay');
  void call('plugin:event|emit', { event: 'overlay_notice', payload: { label: 'No microphone' } });
}

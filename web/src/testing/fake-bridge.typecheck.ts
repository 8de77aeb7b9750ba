// Read by the type check only (it is neither a test nor part of the page): every marked line
// must be refused, so that a fake cannot drift from the commands' arguments and answers, nor
// from the events' payloads. A line that the type check starts to accept fails the check.
import type { RecentTranscription } from '../lib/types';
import { FakeBridge } from './fake-bridge';

export function refusedFakes(bridge: FakeBridge): void {
  // @ts-expect-error A command the page never sends.
  bridge.on('get_transcription', null);
  // @ts-expect-error The statistics are a record, not a count.
  bridge.on('get_transcription_stats', 12);
  // @ts-expect-error A statistics record without its other fields.
  bridge.on('get_transcription_stats', { total_words: 0 });
  // @ts-expect-error A retry answers the new text, not the row.
  bridge.on('retry_transcription', () => ({ id: 1, text: 'x' }));
  // @ts-expect-error The retry's argument is `id`.
  bridge.on('retry_transcription', ({ rowId }) => String(rowId));
  // @ts-expect-error A promise of the wrong answer.
  bridge.on('is_whisper_cli_installed', () => Promise.resolve('yes'));
  // @ts-expect-error A sign-in answers the user record.
  bridge.on('login', null);
  // @ts-expect-error A command the page never sends cannot fail either.
  bridge.fail('get_transcription', 'no');
  // @ts-expect-error Nor can its calls be read.
  bridge.callsOf('get_transcription');
  // @ts-expect-error A recording event carries `event_type`.
  bridge.emit('recording_event', { type: 'started' });
  // @ts-expect-error A log entry has all of its fields.
  bridge.emit('backend_log', { level: 'info' });
  // @ts-expect-error An event the shell never sends.
  bridge.emit('recording_started');
}

// The forms that stay open to a fake: a value, a handler of the typed arguments, a promise, and
// for an answer that may be null a handler that returns nothing.
export function acceptedFakes(bridge: FakeBridge, rows: RecentTranscription[]): void {
  bridge
    .on('retry_transcription', ({ id }) => `Text ${id}`)
    .on('get_recent_transcriptions', ({ limit, offset }) => Promise.resolve(rows.slice(offset, offset + limit)))
    .on('delete_transcription', () => {})
    .on('check_for_updates', null)
    .on('stop_recording', () => new Promise<string>(() => {}));
  bridge.emit('hotkey_toggle');
  bridge.emit('overlay_notice', { label: 'No microphone' });
}

// The status texts that the back end answers in place of dictated words (a missing recogniser
// or model, a recording too short, silence, music, noise, ...). They are shown, never pasted.

// The main window's status line: a text and how it is shown.
export type StatusType = 'success' | 'info' | 'error';
export interface StatusMessage {
  text: string;
  type: StatusType;
}

const STATUS_PREFIXES = ['Heard ', 'Too much ', "Couldn't ", 'No speech', 'Recording too short', '['];

// True for a status text; case-sensitive, on the text as received.
export function isNonSpeechText(text: string): boolean {
  return STATUS_PREFIXES.some((prefix) => text.startsWith(prefix));
}

// The few words of a status text that fit the overlay's pill; the main window's status line
// shows the whole text.
const NOTICE_LABELS: [prefix: string, label: string][] = [
  ['[Whisper not installed', 'No recogniser'],
  ['[No Whisper model', 'No model'],
  ['Recording too short', 'Too short'],
  ['No speech', 'No speech'],
  ['Heard ', 'Not speech'],
  ['Too much ', 'Too noisy'],
  ["Couldn't ", 'Unclear'],
];

export function noticeLabel(text: string): string {
  return NOTICE_LABELS.find(([prefix]) => text.startsWith(prefix))?.[1] ?? 'Not pasted';
}

// The pill's few words for a dictation whose recording could not start; the status line shows
// the whole error.
export function startFailureLabel(error: string): string {
  return error.includes('No input device') ? 'No microphone' : 'Mic failed';
}

// The pill's words for a recording whose microphone went away while it ran.
export const MICROPHONE_LOST_LABEL = 'Microphone lost';

// The greeting and the statistics of the home view: advice lines chosen by value, and the
// typing time the dictated words saved.
import type { TranscriptionStats, User } from '../../lib/types';

export const ZERO_STATS: Readonly<TranscriptionStats> = Object.freeze({
  total_transcriptions: 0,
  total_words: 0,
  total_duration_ms: 0,
  streak_days: 0,
  average_wpm: 0,
});

// Typing speed the saved-time estimate assumes, in words a minute.
export const TYPING_WPM = 40;

// The first piece of the name cut at the blanks, or "there".
export function greetingName(user: User | null | undefined): string {
  const first = (user?.name ?? '').split(' ')[0];
  return first === '' ? 'there' : first;
}

type AdviceTable = ReadonlyArray<readonly [(v: number) => boolean, string]>;

function pick(table: AdviceTable, value: number): string {
  return table.find(([matches]) => matches(value))![1];
}

const below = (limit: number) => (v: number) => v < limit;
const zero = (v: number) => v === 0;
const always = () => true;

const STREAK: AdviceTable = [
  [zero, 'Start using voice dictation daily to build a streak!'],
  [below(3), "You're just getting started. Keep it up!"],
  [below(7), "Nice streak! You're building a great habit."],
  [below(30), 'Impressive! Voice dictation is becoming second nature.'],
  [always, "Amazing dedication! You're a voice dictation master."],
];

const WORDS: AdviceTable = [
  [zero, 'Your total word count will appear here.'],
  [below(100), 'Just getting started with voice dictation.'],
  [below(1000), "You've saved typing hundreds of words!"],
  [below(10000), 'Thousands of words dictated. Great progress!'],
  [always, "You're a power user! Voice dictation is clearly working for you."],
];

const WPM: AdviceTable = [
  [zero, 'Complete a transcription to see your speaking speed.'],
  [below(100), 'Average speaking speed. Most people speak at 100-150 WPM.'],
  [below(150), 'Good pace! This is typical conversational speed.'],
  [below(180), "Fast speaker! You're above average."],
  [always, 'Exceptionally fast! You speak faster than most people.'],
];

export const streakAdvice = (days: number) => pick(STREAK, days);
export const wordsAdvice = (words: number) => pick(WORDS, words);
export const wpmAdvice = (wpm: number) => pick(WPM, wpm);

// Minutes of typing the words would have taken, to the nearest minute, halves rounded up.
export function minutesSaved(totalWords: number): number {
  return Math.floor(totalWords / TYPING_WPM + 0.5);
}

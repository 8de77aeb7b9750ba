// Wire records for fakes that need a well-formed answer but whose content the test does not read.
import type { TranscriptionStats } from '../lib/types';

// The statistics of an empty history.
export const EMPTY_STATS: Readonly<TranscriptionStats> = Object.freeze({
  total_transcriptions: 0,
  total_words: 0,
  total_duration_ms: 0,
  streak_days: 0,
  average_wpm: 0,
});

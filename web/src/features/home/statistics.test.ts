import { describe, expect, it } from 'vitest';
import { greetingName, minutesSaved, streakAdvice, wordsAdvice, wpmAdvice } from './statistics';

describe('greetingName', () => {
  it.each([
    ['Ada Lovelace', 'Ada'],
    ['Ada', 'Ada'],
    [' Ada', 'there'],
    ['', 'there'],
    [null, 'there'],
  ])('%j is greeted as %s', (name, shown) => {
    expect(greetingName({ id: 'u', email: 'a@example.com', name })).toBe(shown);
  });

  it('greets nobody as there', () => {
    expect(greetingName(null)).toBe('there');
  });
});

describe('advice', () => {
  it.each([
    [0, 'Start using voice dictation daily to build a streak!'],
    [1, "You're just getting started. Keep it up!"],
    [2, "You're just getting started. Keep it up!"],
    [3, "Nice streak! You're building a great habit."],
    [6, "Nice streak! You're building a great habit."],
    [7, 'Impressive! Voice dictation is becoming second nature.'],
    [29, 'Impressive! Voice dictation is becoming second nature.'],
    [30, "Amazing dedication! You're a voice dictation master."],
  ])('a streak of %d', (v, text) => expect(streakAdvice(v)).toBe(text));

  it.each([
    [0, 'Your total word count will appear here.'],
    [99, 'Just getting started with voice dictation.'],
    [100, "You've saved typing hundreds of words!"],
    [999, "You've saved typing hundreds of words!"],
    [1000, 'Thousands of words dictated. Great progress!'],
    [9999, 'Thousands of words dictated. Great progress!'],
    [10000, "You're a power user! Voice dictation is clearly working for you."],
  ])('%d words', (v, text) => expect(wordsAdvice(v)).toBe(text));

  it.each([
    [0, 'Complete a transcription to see your speaking speed.'],
    [99, 'Average speaking speed. Most people speak at 100-150 WPM.'],
    [100, 'Good pace! This is typical conversational speed.'],
    [149, 'Good pace! This is typical conversational speed.'],
    [150, "Fast speaker! You're above average."],
    [179, "Fast speaker! You're above average."],
    [180, 'Exceptionally fast! You speak faster than most people.'],
  ])('%d words a minute', (v, text) => expect(wpmAdvice(v)).toBe(text));
});

describe('minutesSaved', () => {
  it.each([
    [0, 0],
    [19, 0],
    [20, 1],
    [59, 1],
    [60, 2],
    [200, 5],
    [12345, 309],
  ])('%d words save %d minutes', (words, minutes) => expect(minutesSaved(words)).toBe(minutes));
});

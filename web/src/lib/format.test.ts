import { describe, expect, it, vi } from 'vitest';

import { runInTimeZone } from '../testing/time-zone';
import {
  addCalendarDays,
  formatDayLabel,
  formatLogTime,
  formatNumber,
  formatShortDate,
  formatTime12,
  formatUtcFileStamp,
  isSameCalendarDay,
  parseStoreDateTime,
  weekKey,
  weekRangeLabel,
} from './format';

// A zone with daylight saving: in 2026 New York moves its clocks forward on Sunday 8 March
// (that day has 23 hours) and back on Sunday 1 November (25 hours).
runInTimeZone('America/New_York');

const at = (y: number, mo: number, d: number, h = 12, mi = 0, s = 0, ms = 0) => new Date(y, mo - 1, d, h, mi, s, ms);

describe('the test zone', () => {
  it('has the daylight-saving change these tables rely on', () => {
    expect(at(2026, 3, 9, 0).getTime() - at(2026, 3, 8, 0).getTime()).toBe(23 * 3_600_000);
  });
});

describe('times and day labels', () => {
  it.each([
    [at(2026, 1, 5, 0, 5), '12:05 AM'],
    [at(2026, 1, 5, 9, 5), '09:05 AM'],
    [at(2026, 1, 5, 11, 59), '11:59 AM'],
    [at(2026, 1, 5, 12, 0), '12:00 PM'],
    [at(2026, 1, 5, 13, 7), '01:07 PM'],
    [at(2026, 1, 5, 23, 59), '11:59 PM'],
  ])('%s is written %s', (date, text) => {
    expect(formatTime12(date)).toBe(text);
  });

  it.each([
    [at(2026, 1, 5), 'MONDAY, JANUARY 5', 'Jan 5'],
    [at(2025, 12, 31), 'WEDNESDAY, DECEMBER 31', 'Dec 31'],
    [at(2026, 3, 8, 3), 'SUNDAY, MARCH 8', 'Mar 8'],
    [at(2024, 2, 29), 'THURSDAY, FEBRUARY 29', 'Feb 29'],
  ])('%s has the day label %s and the short date %s', (date, day, short) => {
    expect(formatDayLabel(date)).toBe(day);
    expect(formatShortDate(date)).toBe(short);
  });

  it('writes log times on the 24-hour clock with milliseconds', () => {
    expect(formatLogTime(at(2026, 1, 5, 7, 3, 9, 45))).toBe('07:03:09.045');
    expect(formatLogTime(at(2026, 1, 5, 23, 59, 59, 999))).toBe('23:59:59.999');
    expect(formatLogTime(at(2026, 1, 5, 0, 0, 0, 0))).toBe('00:00:00.000');
  });

  it('writes file stamps in UTC to the second', () => {
    expect(formatUtcFileStamp(new Date(Date.UTC(2026, 0, 5, 14, 3, 7, 999)))).toBe('2026-01-05-14-03-07');
  });
});

describe('formatNumber', () => {
  it.each([
    [12345, 'en-US', '12,345'],
    [1234567, 'en-US', '1,234,567'],
    [999, 'en-US', '999'],
    [0, 'en-US', '0'],
    [12345, 'de-DE', '12.345'],
  ])('%d in %s is %s', (value, locale, text) => {
    expect(formatNumber(value, locale)).toBe(text);
  });

  it("uses the web view's language when none is given", () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-DE');
    expect(formatNumber(12345)).toBe('12.345');
  });

  it.each(['C', 'POSIX', 'C.UTF-8', ''])('falls back to US English when the web view reports %j', (language) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(language);
    expect(formatNumber(12345)).toBe('12,345');
  });
});

describe('parseStoreDateTime', () => {
  it('reads the fields as local time', () => {
    const date = parseStoreDateTime('2026-01-05 09:05:30');
    expect(date).not.toBeNull();
    expect([date!.getFullYear(), date!.getMonth(), date!.getDate(), date!.getHours(), date!.getMinutes(), date!.getSeconds()]).toEqual([
      2026, 0, 5, 9, 5, 30,
    ]);
  });

  it('reads a time on the day the clocks change', () => {
    expect(parseStoreDateTime('2026-03-08 23:59:00')!.getTime()).toBe(at(2026, 3, 8, 23, 59).getTime());
    expect(parseStoreDateTime('2026-11-01 00:30:00')!.getTime()).toBe(at(2026, 11, 1, 0, 30).getTime());
  });

  it.each(['', 'yesterday', '2026-02-31 10:00:00', '2026-13-01 10:00:00'])('refuses %j', (text) => {
    expect(parseStoreDateTime(text)).toBeNull();
  });

  it('falls back to the standard parser for other well-formed texts', () => {
    expect(parseStoreDateTime('2026-01-05T14:00:00Z')!.getTime()).toBe(Date.UTC(2026, 0, 5, 14));
  });
});

describe('calendar days', () => {
  it('steps back one calendar day across the spring change, where 24 hours step back two', () => {
    const now = at(2026, 3, 9, 0, 30);
    expect(isSameCalendarDay(addCalendarDays(now, -1), at(2026, 3, 8, 23, 59))).toBe(true);
    // The naive form lands on the Saturday.
    expect(new Date(now.getTime() - 86_400_000).getDate()).toBe(7);
  });

  it('steps across the autumn change and the turn of the year', () => {
    expect(isSameCalendarDay(addCalendarDays(at(2026, 11, 2, 23, 30), -1), at(2026, 11, 1, 1))).toBe(true);
    expect(isSameCalendarDay(addCalendarDays(at(2026, 1, 1, 0, 10), -1), at(2025, 12, 31, 23))).toBe(true);
    expect(isSameCalendarDay(at(2026, 1, 1, 0, 0), at(2025, 12, 31, 23, 59))).toBe(false);
  });
});

describe('weekKey', () => {
  it.each([
    // 1 January 2026 is a Thursday: week 1 runs from Sunday 28 December to Saturday 3 January.
    [at(2025, 12, 27), '2025-W52'],
    [at(2025, 12, 28), '2025-W53'],
    [at(2025, 12, 31, 23, 59), '2025-W53'],
    [at(2026, 1, 1, 0, 0), '2026-W01'],
    [at(2026, 1, 3, 23, 59), '2026-W01'],
    [at(2026, 1, 4, 0, 0), '2026-W02'],
    [at(2026, 1, 31), '2026-W05'],
    // 1 January 2028 is a Saturday: week 1 has that one day.
    [at(2028, 1, 1), '2028-W01'],
    [at(2028, 1, 2), '2028-W02'],
    // 1 January 2023 is a Sunday.
    [at(2023, 1, 1), '2023-W01'],
    [at(2023, 1, 7), '2023-W01'],
    [at(2023, 1, 8), '2023-W02'],
    // Just after midnight on the Sunday after the spring change: an hour is missing since
    // 1 January, and counting in milliseconds would still say the week before.
    [at(2026, 3, 14, 23, 30), '2026-W11'],
    [at(2026, 3, 15, 0, 30), '2026-W12'],
    [at(2026, 11, 7, 23, 30), '2026-W45'],
    [at(2026, 11, 8, 0, 30), '2026-W46'],
  ])('%s is in %s', (date, key) => {
    expect(weekKey(date)).toBe(key);
  });
});

describe('weekRangeLabel', () => {
  it.each([
    [at(2026, 1, 5), 'Jan 5 - Jan 11'],
    [at(2026, 1, 8), 'Jan 5 - Jan 11'],
    // A Sunday closes the week that began six days before.
    [at(2026, 1, 11, 23, 59), 'Jan 5 - Jan 11'],
    [at(2026, 1, 12, 0, 0), 'Jan 12 - Jan 18'],
    [at(2026, 1, 1), 'Dec 29 - Jan 4'],
    [at(2025, 12, 28), 'Dec 22 - Dec 28'],
    [at(2026, 3, 8, 23, 30), 'Mar 2 - Mar 8'],
    [at(2026, 3, 9, 0, 30), 'Mar 9 - Mar 15'],
    [at(2026, 11, 1, 1, 30), 'Oct 26 - Nov 1'],
  ])('%s is in the week %s', (date, label) => {
    expect(weekRangeLabel(date)).toBe(label);
  });
});

// Dates, times and numbers as the views write them. Dates and times on screen are US English
// whatever the system language; numbers are grouped in the web view's own language.
//
// Day arithmetic works on calendar fields (year, month, day) and never adds or subtracts 24 hours,
// so a daylight-saving change cannot move a time onto the wrong day.

const MS_PER_DAY = 86_400_000;

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

// Written by hand rather than through Intl.DateTimeFormat: a formatter keeps the time zone it was
// made in, and newer ICU data puts a narrow no-break space before AM/PM.

// "09:05 AM": two-digit hour of the 12-hour clock, minutes, AM or PM.
export function formatTime12(date: Date): string {
  const hours = date.getHours();
  return `${pad(hours % 12 === 0 ? 12 : hours % 12)}:${pad(date.getMinutes())} ${hours < 12 ? 'AM' : 'PM'}`;
}

// "MONDAY, JANUARY 5": weekday, month and day number in long form, upper-cased.
export function formatDayLabel(date: Date): string {
  return `${WEEKDAYS[date.getDay()]}, ${MONTHS[date.getMonth()]} ${date.getDate()}`.toUpperCase();
}

// "Jan 5": short month and day number.
export function formatShortDate(date: Date): string {
  return `${MONTHS[date.getMonth()].slice(0, 3)} ${date.getDate()}`;
}

// "14:03:07.045": local time on the 24-hour clock with milliseconds.
export function formatLogTime(date: Date): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

// "2026-01-05-14-03-07": the time in UTC to the second, for file names.
export function formatUtcFileStamp(date: Date): string {
  return date.toISOString().slice(0, 19).replace(/[T:]/g, '-');
}

// A number with the digit grouping of the web view's language (12,345 in US English).
export function formatNumber(value: number, locale?: string): string {
  return new Intl.NumberFormat(usableLocale(locale ?? defaultLocale())).format(value);
}

function defaultLocale(): string | undefined {
  return typeof navigator !== 'undefined' && navigator.language ? navigator.language : undefined;
}

// A web view started under the C or POSIX locale reports "C" as its language, which is no
// language tag: Intl would throw. Such a tag, or any other the engine cannot use, falls back
// to US English.
function usableLocale(locale: string | undefined): string {
  if (!locale) return 'en-US';
  try {
    return Intl.NumberFormat.supportedLocalesOf([locale]).length > 0 ? locale : 'en-US';
  } catch {
    return 'en-US';
  }
}

const STORE_TIME = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?$/;

// Reads the store's local time text "YYYY-MM-DD HH:MM:SS" field by field as a local date and
// time (Date's own parser reads the form without a zone differently from engine to engine).
// Other texts fall back to Date's parser; null when nothing valid comes out.
export function parseStoreDateTime(text: string): Date | null {
  const match = STORE_TIME.exec(text.trim());
  if (match) {
    const [y, mo, d, h, mi, s] = match.slice(1).map(Number);
    const date = new Date(y, mo - 1, d, h, mi, s);
    // Out-of-range fields (month 13, 31 February) roll over in Date; refuse them instead.
    if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
    return date;
  }
  const fallback = new Date(text);
  return Number.isNaN(fallback.getTime()) ? null : fallback;
}

// Local midnight of the calendar day `days` days after (or before) the day of `date`.
export function addCalendarDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

export function isSameCalendarDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Whole days from 1 January of the date's year to the date, counted on the calendar.
function dayOfYearIndex(date: Date): number {
  const y = date.getFullYear();
  return (Date.UTC(y, date.getMonth(), date.getDate()) - Date.UTC(y, 0, 1)) / MS_PER_DAY;
}

// "2026-W05": the Sunday-to-Saturday week of the date within its year. Week 1 is the week that
// holds 1 January however few of its days fall in that year, so a week that spans the turn of
// the year has one key in each year.
export function weekKey(date: Date): string {
  const year = date.getFullYear();
  const firstWeekday = new Date(year, 0, 1).getDay();
  const week = Math.ceil((dayOfYearIndex(date) + firstWeekday + 1) / 7);
  return `${pad(year, 4)}-W${pad(week)}`;
}

// "Jan 5 - Jan 11": the Monday-to-Sunday week that holds the date (a Sunday ends the week that
// began six days before it).
export function weekRangeLabel(date: Date): string {
  const sinceMonday = (date.getDay() + 6) % 7;
  const monday = addCalendarDays(date, -sinceMonday);
  const sunday = addCalendarDays(monday, 6);
  return `${formatShortDate(monday)} - ${formatShortDate(sunday)}`;
}

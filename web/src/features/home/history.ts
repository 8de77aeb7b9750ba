// The activity history of the home view: paging through get_recent_transcriptions and grouping
// the loaded rows into today, yesterday, the days of this week and folded earlier weeks.
import {
  addCalendarDays,
  formatDayLabel,
  isSameCalendarDay,
  parseStoreDateTime,
  weekKey,
} from '../../lib/format';
import type { RecentTranscription } from '../../lib/types';

export const PAGE_SIZE = 50;

// Paging state. `offset` is where the next page starts in the store's newest-first list: the
// rows fetched so far less the rows deleted since, so a delete does not make the next page skip
// a row. `generation` grows with every reload; an answer of an older generation is dropped.
export interface PagerState {
  rows: RecentTranscription[];
  offset: number;
  hasMore: boolean;
  loading: boolean;
  generation: number;
}

export interface PageRequest {
  kind: 'reload' | 'next';
  offset: number;
  generation: number;
}

export const INITIAL_PAGER: PagerState = { rows: [], offset: 0, hasMore: true, loading: false, generation: 0 };

// Starts a reload (always: it supersedes whatever is in flight) or a next page (only while
// nothing is loading and more rows are expected). Null when no request is to be sent.
export function beginLoad(state: PagerState, kind: 'reload' | 'next'): { state: PagerState; request: PageRequest } | null {
  if (kind === 'reload') {
    const generation = state.generation + 1;
    return { state: { ...state, loading: true, generation }, request: { kind, offset: 0, generation } };
  }
  if (state.loading || !state.hasMore) return null;
  return {
    state: { ...state, loading: true },
    request: { kind, offset: state.offset, generation: state.generation },
  };
}

function isCurrent(state: PagerState, request: PageRequest): boolean {
  return request.generation === state.generation;
}

export function applyPage(state: PagerState, request: PageRequest, page: RecentTranscription[]): PagerState {
  if (!isCurrent(state, request)) return state;
  const hasMore = page.length === PAGE_SIZE;
  if (request.kind === 'reload') {
    return { ...state, rows: page, offset: page.length, hasMore, loading: false };
  }
  // A dictation stored between two pages shifts the list by one, so the first row of this page
  // may be the last of the one before: rows already listed are not listed twice. `state.offset`
  // already counts the rows deleted while this page was on its way.
  const listed = new Set(state.rows.map((row) => row.id));
  const fresh = page.filter((row) => !listed.has(row.id));
  return { ...state, rows: [...state.rows, ...fresh], offset: state.offset + page.length, hasMore, loading: false };
}

// A failed reload empties the list; a failed next page leaves rows, offset and has-more alone,
// so the next qualifying scroll asks for the same page again.
export function applyFailure(state: PagerState, request: PageRequest): PagerState {
  if (!isCurrent(state, request)) return state;
  if (request.kind === 'reload') return { ...state, rows: [], offset: 0, loading: false };
  return { ...state, loading: false };
}

export function removeRow(state: PagerState, id: number): PagerState {
  if (!state.rows.some((row) => row.id === id)) return state;
  return { ...state, rows: state.rows.filter((row) => row.id !== id), offset: Math.max(0, state.offset - 1) };
}

export function replaceText(state: PagerState, id: number, text: string): PagerState {
  return { ...state, rows: state.rows.map((row) => (row.id === id ? { ...row, text } : row)) };
}

// True when the scroll position is close enough to the end to ask for the next page.
export function nearEnd(area: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return area.scrollHeight - area.scrollTop - area.clientHeight < 200;
}

export interface HistoryGroup {
  key: string;
  items: RecentTranscription[];
  isWeekGroup: boolean;
  // The date and time of the group's first (newest) row; null when that row's time is unreadable.
  date: Date | null;
  totalWords: number;
  totalDuration: number;
}

const TODAY = 'TODAY';
const YESTERDAY = 'YESTERDAY';

// The group a row belongs to, judged on calendar days in local time: yesterday is the calendar
// day before today, not the moment 24 hours ago (which misses across a daylight-saving change).
export function groupKeyOf(date: Date, now: Date): { key: string; isWeekGroup: boolean } {
  if (isSameCalendarDay(date, now)) return { key: TODAY, isWeekGroup: false };
  if (isSameCalendarDay(date, addCalendarDays(now, -1))) return { key: YESTERDAY, isWeekGroup: false };
  const week = weekKey(date);
  if (week === weekKey(now)) return { key: formatDayLabel(date), isWeekGroup: false };
  return { key: week, isWeekGroup: true };
}

// Groups the rows (newest first, as loaded): today, yesterday, then the other groups by the time
// of their newest row, newest first. A row whose time cannot be read goes in a day group headed
// by its stored text, after the others.
export function groupHistory(rows: readonly RecentTranscription[], now: Date): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const row of rows) {
    const date = parseStoreDateTime(row.created_at);
    const { key, isWeekGroup } = date ? groupKeyOf(date, now) : { key: row.created_at, isWeekGroup: false };
    let group = groups.get(key);
    if (!group) {
      group = { key, items: [], isWeekGroup, date, totalWords: 0, totalDuration: 0 };
      groups.set(key, group);
    }
    group.items.push(row);
    group.totalWords += row.word_count;
    group.totalDuration += row.duration_ms;
  }
  const rank = (group: HistoryGroup) => (group.key === TODAY ? 0 : group.key === YESTERDAY ? 1 : 2);
  return [...groups.values()].sort((a, b) => {
    const byRank = rank(a) - rank(b);
    if (byRank !== 0) return byRank;
    if (!a.date || !b.date) return (a.date ? 0 : 1) - (b.date ? 0 : 1);
    return b.date.getTime() - a.date.getTime();
  });
}

export function recordingsLabel(count: number): string {
  return `(${count} ${count === 1 ? 'recording' : 'recordings'})`;
}

// Whole seconds of a duration in milliseconds, rounded to the nearest.
export function roundedSeconds(ms: number): number {
  return Math.round(ms / 1000);
}

import { describe, expect, it } from 'vitest';

import { runInTimeZone } from '../../testing/time-zone';
import type { RecentTranscription } from '../../lib/types';
import {
  INITIAL_PAGER,
  PAGE_SIZE,
  applyFailure,
  applyPage,
  beginLoad,
  groupHistory,
  nearEnd,
  recordingsLabel,
  removeRow,
  replaceText,
  type PagerState,
} from './history';

// New York changes its clocks on Sunday 8 March 2026 (a 23-hour day).
runInTimeZone('America/New_York');

let nextId = 1000;
function row(created_at: string, extra: Partial<RecentTranscription> = {}): RecentTranscription {
  return { id: nextId--, text: `row ${created_at}`, created_at, duration_ms: 1000, word_count: 2, has_audio: false, ...extra };
}
const rows = (n: number, firstId: number) =>
  Array.from({ length: n }, (_, i) => row('2026-01-05 10:00:00', { id: firstId - i }));

const keys = (now: Date, created: string[]) => groupHistory(created.map((c) => row(c)), now).map((g) => [g.key, g.isWeekGroup, g.items.length]);

describe('groupHistory', () => {
  // Wednesday 7 January 2026, 10:00.
  const wednesday = new Date(2026, 0, 7, 10, 0);

  it('puts rows in today, yesterday, the days of this week and earlier weeks', () => {
    expect(
      keys(wednesday, [
        '2026-01-07 09:00:00',
        '2026-01-07 00:00:00',
        '2026-01-06 23:59:00',
        '2026-01-05 08:00:00',
        '2026-01-04 08:00:00',
        '2026-01-03 08:00:00',
        '2026-01-01 08:00:00',
        '2025-12-31 08:00:00',
        '2025-12-27 08:00:00',
      ]),
    ).toEqual([
      ['TODAY', false, 2],
      ['YESTERDAY', false, 1],
      ['MONDAY, JANUARY 5', false, 1],
      ['SUNDAY, JANUARY 4', false, 1],
      // The week that holds 1 January has one key in each year.
      ['2026-W01', true, 2],
      ['2025-W53', true, 1],
      ['2025-W52', true, 1],
    ]);
  });

  it('puts the rows of the Friday before a Sunday in a week group', () => {
    const sunday = new Date(2026, 0, 11, 12, 0);
    expect(keys(sunday, ['2026-01-11 08:00:00', '2026-01-10 08:00:00', '2026-01-09 08:00:00'])).toEqual([
      ['TODAY', false, 1],
      ['YESTERDAY', false, 1],
      ['2026-W02', true, 1],
    ]);
  });

  it('keeps late December rows of the current Sunday-to-Saturday week out of the current year', () => {
    const friday = new Date(2026, 0, 2, 9, 0);
    expect(keys(friday, ['2026-01-01 20:00:00', '2025-12-30 20:00:00', '2025-12-28 10:00:00'])).toEqual([
      ['YESTERDAY', false, 1],
      ['2025-W53', true, 2],
    ]);
  });

  it('finds yesterday on the calendar across the spring clock change', () => {
    // Monday 9 March 00:30: 24 hours earlier is Saturday 23:30, but yesterday is Sunday.
    const now = new Date(2026, 2, 9, 0, 30);
    expect(keys(now, ['2026-03-08 23:59:00', '2026-03-08 00:10:00', '2026-03-07 23:50:00'])).toEqual([
      ['YESTERDAY', false, 2],
      ['2026-W10', true, 1],
    ]);
  });

  it('keeps the load order within groups and totals words and durations', () => {
    const [today] = groupHistory(
      [
        row('2026-01-07 09:00:00', { id: 3, word_count: 1200, duration_ms: 40_400 }),
        row('2026-01-07 08:00:00', { id: 2, word_count: 34, duration_ms: 15_200 }),
      ],
      wednesday,
    );
    expect(today.items.map((r) => r.id)).toEqual([3, 2]);
    expect([today.totalWords, today.totalDuration]).toEqual([1234, 55_600]);
    expect(today.date).toEqual(new Date(2026, 0, 7, 9, 0));
  });

  it('orders the other groups by their newest row, whatever the load order', () => {
    // An imported row can be listed after rows older than itself.
    expect(keys(wednesday, ['2025-12-01 10:00:00', '2026-01-05 10:00:00', '2025-12-20 10:00:00']).map((k) => k[0])).toEqual([
      'MONDAY, JANUARY 5',
      '2025-W51',
      '2025-W49',
    ]);
  });

  it('heads a row whose time cannot be read by its stored text, after the others', () => {
    expect(keys(wednesday, ['not a time', '2026-01-07 09:00:00'])).toEqual([
      ['TODAY', false, 1],
      ['not a time', false, 1],
    ]);
  });
});

describe('recordingsLabel', () => {
  it.each([
    [1, '(1 recording)'],
    [3, '(3 recordings)'],
  ])('%d', (n, label) => expect(recordingsLabel(n)).toBe(label));
});

describe('paging', () => {
  function reload(state: PagerState, page: RecentTranscription[]) {
    const started = beginLoad(state, 'reload')!;
    return applyPage(started.state, started.request, page);
  }

  it('loads a full page, then the next from where it ended, until a short page', () => {
    let state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    expect([state.rows.length, state.offset, state.hasMore, state.loading]).toEqual([50, 50, true, false]);
    const next = beginLoad(state, 'next')!;
    expect(next.request.offset).toBe(50);
    state = applyPage(next.state, next.request, []);
    expect([state.rows.length, state.offset, state.hasMore]).toEqual([50, 50, false]);
    expect(beginLoad(state, 'next')).toBeNull();
  });

  it('starts no next page while one is loading', () => {
    const state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    const first = beginLoad(state, 'next')!;
    expect(beginLoad(first.state, 'next')).toBeNull();
  });

  it('starts the next page after deletes where the store now has its next row', () => {
    let state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    state = removeRow(state, 200);
    state = removeRow(state, 190);
    state = removeRow(state, 12345); // not listed: changes nothing
    const next = beginLoad(state, 'next')!;
    expect(next.request.offset).toBe(48);
    state = applyPage(next.state, next.request, rows(PAGE_SIZE, 150));
    expect(state.offset).toBe(98);
    expect(state.rows).toHaveLength(98);
  });

  it('lists no row twice when a new dictation has shifted the pages', () => {
    let state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    const next = beginLoad(state, 'next')!;
    // A row was stored meanwhile: the second page begins with the last row of the first.
    state = applyPage(next.state, next.request, rows(PAGE_SIZE, 151));
    expect(state.rows.map((r) => r.id).filter((id) => id === 151)).toHaveLength(1);
    expect(state.rows).toHaveLength(99);
    expect(state.offset).toBe(100);
  });

  it('drops a next page that a reload has superseded', () => {
    let state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    const next = beginLoad(state, 'next')!;
    const again = beginLoad(next.state, 'reload')!;
    state = applyPage(again.state, next.request, rows(PAGE_SIZE, 150));
    expect(state.rows).toHaveLength(50);
    expect(state.loading).toBe(true);
    state = applyFailure(state, next.request);
    expect(state.loading).toBe(true);
    state = applyPage(state, again.request, rows(3, 201));
    expect(state.rows.map((r) => r.id)).toEqual([201, 200, 199]);
    expect([state.offset, state.hasMore, state.loading]).toEqual([3, false, false]);
  });

  it('keeps everything after a failed next page and empties the list after a failed reload', () => {
    let state = reload(INITIAL_PAGER, rows(PAGE_SIZE, 200));
    const next = beginLoad(state, 'next')!;
    state = applyFailure(next.state, next.request);
    expect([state.rows.length, state.offset, state.hasMore, state.loading]).toEqual([50, 50, true, false]);
    expect(beginLoad(state, 'next')!.request.offset).toBe(50);
    const again = beginLoad(state, 'reload')!;
    state = applyFailure(again.state, again.request);
    expect([state.rows.length, state.offset, state.loading]).toEqual([0, 0, false]);
  });

  it('replaces the text of one row', () => {
    const state = replaceText(reload(INITIAL_PAGER, rows(2, 5)), 4, 'new text');
    expect(state.rows.map((r) => r.text)).toEqual(['row 2026-01-05 10:00:00', 'new text']);
  });

  it.each([
    [{ scrollHeight: 1000, scrollTop: 601, clientHeight: 200 }, true],
    [{ scrollHeight: 1000, scrollTop: 600, clientHeight: 200 }, false],
    [{ scrollHeight: 500, scrollTop: 0, clientHeight: 500 }, true],
  ])('near the end: %o is %s', (area, expected) => {
    expect(nearEnd(area)).toBe(expected);
  });
});

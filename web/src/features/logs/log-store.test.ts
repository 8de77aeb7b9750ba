import { beforeEach, describe, expect, it, vi } from 'vitest';
import { intakeBackendLog, LogStore, type LogEntry } from './log-store';

describe('LogStore', () => {
  beforeEach(() => {
    for (const method of ['log', 'debug', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  });

  it('keeps the newest entries up to the cap and numbers every entry', () => {
    const store = new LogStore(3);
    for (let i = 0; i < 4; ++i) store.info('App', `m${i}`);
    expect(store.getLogs().map((e) => e.message)).toEqual(['m1', 'm2', 'm3']);
    expect(store.getLogs().map((e) => e.id.split('-')[1])).toEqual(['1', '2', '3']);
    expect(store.getLogs()[0].id).toMatch(/^\d+-1$/);
  });

  it('holds 1000 entries by default; the 1001st drops the first', () => {
    const store = new LogStore();
    for (let i = 0; i <= 1000; ++i) store.debug('App', `m${i}`);
    const logs = store.getLogs();
    expect(logs).toHaveLength(1000);
    expect(logs[0].message).toBe('m1');
  });

  it('tells listeners of each entry and of a clear, and keeps counting after it', () => {
    const store = new LogStore();
    const seen: string[] = [];
    const stop = store.subscribe((e) => seen.push(`${e.id.startsWith('clear') ? 'clear' : e.message}`));
    store.info('App', 'a');
    store.clear();
    const next = store.info('App', 'b');
    stop();
    store.info('App', 'c');
    expect(seen).toEqual(['a', 'clear', 'b']);
    expect(next.id.endsWith('-1')).toBe(true);
    expect(store.getLogs().map((e) => e.message)).toEqual(['b', 'c']);
  });

  it('mirrors to the console by level with the source and category prefix', () => {
    const store = new LogStore();
    store.error('App', 'bad', { code: 1 });
    store.addBackendLog('warn', 'Recording', 'careful');
    store.addBackendLog('trace', 'Recording', 'odd');
    store.debug('Hotkey', 'quiet');
    expect(console.error).toHaveBeenCalledWith('[FRONTEND][App]', 'bad', { code: 1 });
    expect(console.warn).toHaveBeenCalledWith('[BACKEND][Recording]', 'careful');
    expect(console.log).toHaveBeenCalledWith('[BACKEND][Recording]', 'odd');
    expect(console.debug).toHaveBeenCalledWith('[FRONTEND][Hotkey]', 'quiet');
  });

  it.each([
    [{ search: 'app' }, ['App one', 'mapped', 'hit in data']],
    [{ level: 'all', source: 'backend' }, ['mapped', 'other']],
    [{ level: 'error' }, ['hit in data']],
    [{ category: 'Whisper' }, ['mapped', 'other']],
    [{ category: 'Whisper', search: 'APP' }, ['mapped']],
    [{ search: '' }, ['App one', 'mapped', 'other', 'hit in data']],
  ])('filters %j', (filter, expected) => {
    const store = new LogStore();
    store.info('App', 'App one');
    store.addBackendLog('info', 'Whisper', 'mapped');
    store.addBackendLog('info', 'Whisper', 'other');
    store.error('Recording', 'hit in data', { where: 'the App' });
    expect(store.getFilteredLogs(filter).map((e) => e.message)).toEqual(expected);
  });

  it('lists categories in code-point order', () => {
    const store = new LogStore();
    for (const c of ['Whisper', 'recording', 'App', 'Hotkey', 'Download', 'Recording', 'App']) store.info(c, 'x');
    expect(store.getCategories()).toEqual(['App', 'Download', 'Hotkey', 'Recording', 'Whisper', 'recording']);
  });

  it('exports one line per entry with padded level and source and the data when present', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-03-04T05:06:07.089Z'));
    const store = new LogStore();
    store.info('App', 'Started');
    store.error('Recording', 'Recording error', 'Already recording');
    store.addBackendLog('debug', 'Whisper', 'zero', 0);
    store.addBackendLog('warn', 'Audio', 'obj', { a: [1, 'b'] });
    store.error('App', 'err', new Error('x'));
    expect(store.exportAsText()).toBe(
      [
        '[2025-03-04T05:06:07.089Z] [INFO ] [FRONTEND] [App] Started',
        '[2025-03-04T05:06:07.089Z] [ERROR] [FRONTEND] [Recording] Recording error | "Already recording"',
        '[2025-03-04T05:06:07.089Z] [DEBUG] [BACKEND ] [Whisper] zero',
        '[2025-03-04T05:06:07.089Z] [WARN ] [BACKEND ] [Audio] obj | {"a":[1,"b"]}',
        '[2025-03-04T05:06:07.089Z] [ERROR] [FRONTEND] [App] err | {}',
      ].join('\n'),
    );
    expect(store.exportAsText(store.getLogs().slice(0, 1))).toBe('[2025-03-04T05:06:07.089Z] [INFO ] [FRONTEND] [App] Started');
    vi.useRealTimers();
  });

  it.each([
    [null, undefined],
    ['', undefined],
    ['{"k":1}', { k: 1 }],
    ['not json', 'not json'],
  ])('takes backend_log data %j as %j', (data, expected) => {
    const store = new LogStore();
    const entry = intakeBackendLog(store, { level: 'info', category: 'Audio', message: 'm', data });
    expect(entry.source).toBe('backend');
    expect(entry.data).toEqual(expected);
    expect('data' in entry).toBe(expected !== undefined);
  });

  it('keeps secrets out of entries, the console and the export', () => {
    const store = new LogStore();
    const seen: LogEntry[] = [];
    store.subscribe((entry) => seen.push(entry));
    const mirror = vi.spyOn(console, 'log').mockImplementation(() => {});
    store.info('App', 'Deep link talvex://auth/callback#access_token=abc&expires_at=1', { groqApiKey: 'gsk_live', name: 'Ada' });
    expect(seen[0].message).toBe('Deep link talvex://auth/callback#access_token=[redacted]&expires_at=1');
    expect(seen[0].data).toEqual({ groqApiKey: '[redacted]', name: 'Ada' });
    expect(JSON.stringify(mirror.mock.calls)).not.toMatch(/abc&|gsk_live/);
    expect(store.exportAsText()).not.toMatch(/abc&|gsk_live/);
  });
});

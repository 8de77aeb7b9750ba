import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandName } from '../lib/bridge';
import { FakeBridge } from '../testing/fake-bridge';
import { DEFAULT_SETTINGS } from '../lib/types';
import { DARK_THEME_ID } from '../lib/theme';
import { AppRoot, SPLASH_MS } from './app-root';
import { startPage } from './page-start';

const USER = { id: 'u1', email: 'ada@example.com', name: 'Ada' };
const START_CALLS: CommandName[] = ['get_settings', 'get_current_user', 'reset_recording'];

function bridgeFor(label: string) {
  return new FakeBridge(label)
    .install()
    .on('get_settings', { ...DEFAULT_SETTINGS, hotkeyToggle: 'Ctrl+Alt+T' })
    .on('get_current_user', USER)
    .on('reset_recording', null)
    .on('get_transcription_stats', { total_transcriptions: 0, total_words: 0, total_duration_ms: 0, streak_days: 0, average_wpm: 0 })
    .on('get_recent_transcriptions', [])
    .on('plugin:window|is_maximized', false);
}

async function mountAfterSplash() {
  render(<AppRoot />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(SPLASH_MS + 10);
  });
}

describe('startPage', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const method of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    document.getElementById(DARK_THEME_ID)?.remove();
    window.history.replaceState(null, '', '/');
  });

  it('in window main applies the theme and sends the start calls before anything is drawn; the window uses their answers', async () => {
    window.history.replaceState(null, '', '/');
    localStorage.setItem('theme', 'dark');
    const bridge = bridgeFor('main');

    startPage();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(START_CALLS);
    expect(document.getElementById(DARK_THEME_ID)).not.toBeNull();

    await mountAfterSplash();
    // Each start call went out once: the window took the answers of those sent before it.
    for (const cmd of START_CALLS) expect(bridge.callsOf(cmd)).toHaveLength(1);
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    expect(screen.getByText('Ctrl+Alt+T')).toBeTruthy();
  });

  it('takes a refused session probe that was answered before the window mounted as nobody signed in', async () => {
    window.history.replaceState(null, '', '/');
    const bridge = bridgeFor('main').fail('get_current_user', 'No active session');
    const info = vi.mocked(console.log);

    startPage();
    // The refusal arrives while nothing has taken the call yet.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    await mountAfterSplash();
    expect(bridge.callsOf('get_current_user')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Welcome to Talvex' })).toBeTruthy();
    expect(info.mock.calls.some((args) => args.includes('No active session, showing login'))).toBe(true);
  });

  it('in window overlay applies the theme and sends nothing', async () => {
    window.history.replaceState(null, '', '/index.html?window=overlay');
    localStorage.setItem('theme', 'dark');
    const bridge = bridgeFor('overlay');

    startPage();
    expect(bridge.calls).toEqual([]);
    expect(document.getElementById(DARK_THEME_ID)).not.toBeNull();

    await mountAfterSplash();
    expect(bridge.calls.map((c) => [c.cmd, (c.args as { event?: string }).event])).toEqual([
      ['plugin:event|listen', 'recording_event'],
      ['plugin:event|listen', 'overlay_processing'],
      ['plugin:event|listen', 'overlay_notice'],
      ['plugin:event|listen', 'theme_changed'],
    ]);
  });
});

import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { EMPTY_STATS } from '../testing/records';
import { DEFAULT_SETTINGS, type Settings } from '../lib/types';
import { logStore } from '../features/logs/log-store';

type SetSettings = (next: Settings | ((current: Settings) => Settings)) => void;
const captured: { setSettings?: SetSettings; settings?: Settings } = {};

vi.mock('./views', async (original) => {
  const real = await original<typeof import('./views')>();
  return {
    ...real,
    HomeView: () => null,
    SettingsView: (props: { settings: Settings; setSettings: SetSettings }) => {
      captured.setSettings = props.setSettings;
      captured.settings = props.settings;
      return null;
    },
  };
});

const { AppRoot } = await import('./app-root');

function bridge() {
  return new FakeBridge()
    .install()
    .on('get_current_user', { id: 'u', email: 'e@x', name: null })
    .on('reset_recording', null)
    .on('get_transcription_stats', EMPTY_STATS)
    .on('plugin:window|is_maximized', false);
}

async function openSettings() {
  render(<AppRoot />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(400);
  });
  await act(async () => {
    [...document.querySelectorAll('.nav-item')].find((b) => b.textContent === 'Settings')?.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
}

describe('AppRoot settings', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const method of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
    window.history.replaceState(null, '', '/');
  });
  afterEach(() => vi.useRealTimers());

  it('sends quick changes as complete records, one save after the other, in order', async () => {
    let release: () => void = () => {};
    const b = bridge()
      .on('get_settings', { ...DEFAULT_SETTINGS, groqApiKey: 'k' })
      .on('save_settings', () => new Promise<void>((resolve) => (release = resolve)));
    await openSettings();
    act(() => captured.setSettings!((s) => ({ ...s, overlayDurationMs: 2500 })));
    act(() => captured.setSettings!((s) => ({ ...s, overlayPosition: 'top-left' })));
    expect(captured.settings!.overlayPosition).toBe('top-left');
    await act(async () => {});
    expect(b.callsOf('save_settings')).toHaveLength(1);
    await act(async () => release());
    const saves = b.callsOf('save_settings').map((a) => a.newSettings as Settings);
    expect(saves).toHaveLength(2);
    expect(saves[0]).toEqual({ ...DEFAULT_SETTINGS, groqApiKey: 'k', overlayDurationMs: 2500 });
    expect(saves[1]).toEqual({ ...DEFAULT_SETTINGS, groqApiKey: 'k', overlayDurationMs: 2500, overlayPosition: 'top-left' });
  });

  it('sends no save while the stored settings could not be read, and keeps the change', async () => {
    const b = bridge().fail('get_settings', 'database is locked').on('save_settings', null);
    await openSettings();
    act(() => captured.setSettings!({ ...DEFAULT_SETTINGS, autoStart: true }));
    await act(async () => {});
    expect(b.callsOf('save_settings')).toHaveLength(0);
    expect(captured.settings!.autoStart).toBe(true);
    expect(logStore.getLogs().some((e) => e.message === 'Failed to load settings' && e.data === 'database is locked')).toBe(true);
  });

  it('logs the loaded settings without the API key, and back-end log lines as backend entries', async () => {
    const b = bridge().on('get_settings', { ...DEFAULT_SETTINGS, groqApiKey: 'secret' });
    await openSettings();
    const loaded = logStore.getLogs().filter((e) => e.message === 'Settings loaded from backend').at(-1)!;
    expect(loaded.data).not.toHaveProperty('groqApiKey');
    await act(async () => b.emit('backend_log', { level: 'warn', category: 'Audio', message: 'Clamped channels', data: null }));
    const last = logStore.getLogs().at(-1)!;
    expect([last.source, last.level, last.category, last.message, 'data' in last]).toEqual(['backend', 'warn', 'Audio', 'Clamped channels', false]);
  });
});

import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { DEFAULT_SETTINGS } from '../lib/types';
import { AppRoot, SPLASH_MS } from './app-root';

const USER = { id: 'u1', email: 'ada@example.com', name: 'Ada' };

function bridgeFor(label = 'main') {
  return new FakeBridge(label)
    .install()
    .on('get_settings', { ...DEFAULT_SETTINGS, hotkeyToggle: 'Ctrl+Alt+T', groqApiKey: 'secret' })
    .on('get_current_user', USER)
    .on('reset_recording', null)
    .on('get_transcription_stats', { total_transcriptions: 3, total_words: 777, total_duration_ms: 1, streak_days: 1, average_wpm: 5 })
    .on('plugin:window|is_maximized', false)
    .on('start_recording', null)
    .on('show_overlay', null)
    .on('paste_text', null)
    .on('close_overlay', null)
    .on('save_settings', null);
}

async function mount(_bridge: FakeBridge, url = '/') {
  window.history.replaceState(null, '', url);
  render(<AppRoot />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(SPLASH_MS + 10);
  });
}

describe('AppRoot', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const method of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    document.getElementById('dark-theme-stylesheet')?.remove();
  });

  it('starts window main: settings, session probe, reset, listeners, then the shell', async () => {
    const bridge = bridgeFor();
    await mount(bridge);
    const start = ['get_settings', 'get_current_user', 'reset_recording'];
    expect(bridge.calls.map((c) => c.cmd).filter((c) => start.includes(c))).toEqual(start);
    for (const event of ['hotkey_toggle', 'hotkey_push_start', 'hotkey_push_stop', 'recording_event', 'backend_log', 'update_available']) {
      // The home view, shown first, listens to recording_event of its own.
      expect(bridge.listenerCount(event)).toBe(event === 'recording_event' ? 2 : 1);
    }
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeTruthy();
    expect(screen.getByText('Ctrl+Alt+T')).toBeTruthy();
    expect(localStorage.getItem('theme')).toBe('light');
    expect(document.getElementById('dark-theme-stylesheet')).toBeNull();
  });

  it('shows the sign-in view while nobody is signed in', async () => {
    const bridge = bridgeFor().fail('get_current_user', 'Command get_current_user not found');
    await mount(bridge);
    expect(screen.getByRole('heading', { name: 'Welcome to Talvex' })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('in window overlay draws only the pill and never resets, pastes or listens to shortcuts', async () => {
    const bridge = bridgeFor('overlay');
    await mount(bridge, '/index.html?window=overlay');
    expect(bridge.calls.map((c) => [c.cmd, (c.args as { event?: string }).event])).toEqual([
      ['plugin:event|listen', 'recording_event'],
      ['plugin:event|listen', 'overlay_processing'],
      ['plugin:event|listen', 'overlay_notice'],
      ['plugin:event|listen', 'theme_changed'],
    ]);
    expect(bridge.listenerCount('recording_event')).toBe(1);
    expect(bridge.listenerCount('hotkey_toggle')).toBe(0);
    await act(async () => bridge.emit('recording_event', { event_type: 'completed', text: 'hi' }));
    expect(bridge.callsOf('paste_text')).toHaveLength(0);
    expect(screen.getByText('Done')).toBeTruthy();
  });

  it('drives a dictation from the shortcut events and shows the status', async () => {
    const bridge = bridgeFor();
    await mount(bridge);
    await act(async () => bridge.emit('hotkey_push_start'));
    expect(bridge.callsOf('start_recording')).toEqual([{ mode: 'push_to_talk' }]);
    await act(async () => bridge.emit('recording_event', { event_type: 'started' }));
    expect(screen.getByText('Recording...')).toBeTruthy();
    expect(bridge.callsOf('show_overlay')).toEqual([{ position: 'bottom-center' }]);
    await act(async () => bridge.emit('recording_event', { event_type: 'transcribing' }));
    expect(screen.getByText('Transcribing...')).toBeTruthy();
    expect((screen.getByLabelText('Processing...') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => bridge.emit('recording_event', { event_type: 'completed', text: 'Hello there' }));
    expect(bridge.callsOf('paste_text')).toEqual([{ text: 'Hello there' }]);
    expect(screen.getByRole('status').textContent).toBe('Transcribed and pasted!');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(screen.queryByRole('status')).toBeNull();
    expect(bridge.callsOf('close_overlay')).toHaveLength(1);
  });

  it('switches the theme with the title-bar button and stores it', async () => {
    const bridge = bridgeFor();
    await mount(bridge);
    fireEvent.click(screen.getByLabelText('Switch to dark mode'));
    expect(document.querySelectorAll('#dark-theme-stylesheet')).toHaveLength(1);
    expect(localStorage.getItem('theme')).toBe('dark');
    fireEvent.click(screen.getByLabelText('Switch to light mode'));
    expect(document.getElementById('dark-theme-stylesheet')).toBeNull();
    expect(localStorage.getItem('theme')).toBe('light');
    // The dialogs follow, from the start on.
    expect(bridge.callsOf('plugin:app|set_app_theme').map((a) => a.theme)).toEqual(['light', 'dark', 'light']);
    // The overlay is told each switch.
    expect(bridge.callsOf('plugin:event|emit').filter((a) => a.event === 'theme_changed').map((a) => a.payload)).toEqual([
      { theme: 'dark' },
      { theme: 'light' },
    ]);
  });

  it('in window overlay takes the theme that window main switches to', async () => {
    const bridge = bridgeFor('overlay');
    await mount(bridge, '/index.html?window=overlay');
    await act(async () => bridge.emit('theme_changed', { theme: 'dark' }));
    expect(document.querySelectorAll('#dark-theme-stylesheet')).toHaveLength(1);
    await act(async () => bridge.emit('theme_changed', { theme: 'light' }));
    expect(document.getElementById('dark-theme-stylesheet')).toBeNull();
  });

  it('announces an update in the status bar and opens its dialog', async () => {
    const bridge = bridgeFor();
    await mount(bridge);
    await act(async () => bridge.emit('update_available', { version: '1.2.0', body: 'Line one\nLine two' }));
    fireEvent.click(screen.getByText('v1.2.0 available'));
    const dialog = screen.getByRole('dialog', { name: 'Update Available' });
    expect(dialog.querySelector('.update-notes')?.textContent).toBe('Line one\nLine two');
    bridge.on('install_update', () => new Promise(() => {}));
    fireEvent.click(screen.getByText('Install & Restart'));
    expect(screen.getByText('Installing...')).toBeTruthy();
    expect(bridge.callsOf('install_update')).toHaveLength(1);
  });

  it('gives the install button back when the installation fails', async () => {
    const bridge = bridgeFor().fail('install_update', 'Download request failed with status: 404');
    await mount(bridge);
    await act(async () => bridge.emit('update_available', { version: '1.2.0', body: null }));
    fireEvent.click(screen.getByText('v1.2.0 available'));
    await act(async () => {
      fireEvent.click(screen.getByRole('dialog', { name: 'Update Available' }).querySelector('.primary-button')!);
    });
    expect(screen.queryByText('Installing...')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Update Available' }).querySelector('.update-body')).toBeNull();
  });

  it('lists milestones and counts unread notifications in the badge', async () => {
    const bridge = bridgeFor();
    await mount(bridge);
    // 777 words: three milestones and three fixed items.
    expect(screen.getByTestId('notification-badge').textContent).toBe('6');
    fireEvent.click(screen.getByLabelText('Notifications'));
    const rows = [...document.querySelectorAll('.notification-row')].map((r) => r.getAttribute('data-testid'));
    expect(rows).toEqual([
      'notification-milestone-100',
      'notification-milestone-500',
      'notification-milestone-777',
      'notification-welcome',
      'notification-release-0.1.0',
      'notification-tip-voice-commands',
    ]);
    fireEvent.click(screen.getByTestId('notification-welcome'));
    expect(screen.getByTestId('notification-badge').textContent).toBe('5');
    fireEvent.click(screen.getByLabelText('Options'));
    fireEvent.click(screen.getByText('Mark all as read'));
    expect(screen.queryByTestId('notification-badge')).toBeNull();
    expect(JSON.parse(localStorage.getItem('readNotifications')!)).toHaveLength(6);
  });
});

import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { OverlayView } from './overlay-view';

async function mount() {
  const bridge = new FakeBridge('overlay').install().on('close_overlay', null);
  const view = render(<OverlayView />);
  await act(async () => {});
  const send = (event_type: string, text?: string) =>
    act(() => bridge.emit('recording_event', { event_type, text: text ?? null }));
  return { bridge, view, send };
}

function label(container: HTMLElement) {
  return container.querySelector('.overlay-pill')?.textContent ?? '';
}

describe('OverlayView', () => {
  it.each([
    [['started'], 'Recording'],
    [['started', 'stopped'], 'Processing'],
    [['started', 'stopped', 'transcribing'], 'Processing'],
    [['started', 'completed'], 'Done'],
    [['started', 'stopped', 'completed', 'started'], 'Recording'],
    [['started', 'error'], 'Recording'],
    [['started', 'paused'], 'Recording'],
    [[], ''],
  ])('after %j shows %j', async (events, expected) => {
    const { view, send } = await mount();
    for (const e of events) await send(e);
    expect(label(view.container)).toBe(expected);
  });

  // A status text in place of words is never "Done": a warning mark and a short label.
  it.each([
    ['Recording too short', 'Too short'],
    ['[Whisper not installed. Please download it in Settings > Transcription]', 'No recogniser'],
    ['[No Whisper model downloaded. Please download a model in Settings > Transcription]', 'No model'],
    ['No speech detected', 'No speech'],
    ['Heard music, not speech', 'Not speech'],
    ['Too much background noise', 'Too noisy'],
    ["Couldn't transcribe: hum", 'Unclear'],
    ['[inaudible murmur]', 'Not pasted'],
  ])('a completed %j shows the notice %j', async (text, expected) => {
    const { view, send } = await mount();
    await send('started');
    await send('completed', text);
    expect(label(view.container)).toBe(expected);
    expect(view.container.querySelector('.overlay-pill')?.getAttribute('data-state')).toBe('notice');
    expect(view.container.querySelector('.overlay-warning')).not.toBeNull();
    expect(view.container.querySelector('.overlay-check')).toBeNull();
    await send('started');
    expect(label(view.container)).toBe('Recording');
  });

  it('shows the notice that window "main" sends for a start that failed', async () => {
    const { bridge, view, send } = await mount();
    act(() => bridge.emit('overlay_notice', { label: 'No microphone' }));
    expect(label(view.container)).toBe('No microphone');
    expect(view.container.querySelector('.overlay-pill')?.getAttribute('data-state')).toBe('notice');
    expect(view.container.querySelector('.overlay-warning')).not.toBeNull();
    await send('started');
    expect(label(view.container)).toBe('Recording');
  });

  // The stop of that recording reports "stopped", "transcribing" and "error" afterwards: the pill
  // keeps saying what happened until the next recording, and leaves the closing to window "main".
  it('says "Microphone lost" until the next recording when the stream fails', async () => {
    const { bridge, view, send } = await mount();
    await send('started');
    await send('microphone_lost');
    for (const later of ['stopped', 'transcribing', 'error', 'completed']) {
      await send(later);
      expect(label(view.container)).toBe('Microphone lost');
    }
    expect(view.container.querySelector('.overlay-pill')?.getAttribute('data-state')).toBe('notice');
    expect(view.container.querySelector('.overlay-warning')).not.toBeNull();
    expect(bridge.callsOf('close_overlay')).toHaveLength(0);
    await send('started');
    expect(label(view.container)).toBe('Recording');
    await send('error');
    expect(bridge.callsOf('close_overlay')).toHaveLength(1);
  });

  it('shows its processing form while window "main" runs a retry', async () => {
    const { bridge, view, send } = await mount();
    await send('started');
    await send('microphone_lost');
    act(() => bridge.emit('overlay_processing', null));
    expect(label(view.container)).toBe('Processing');
    expect(view.container.querySelector('.overlay-pill')?.getAttribute('data-state')).toBe('transcribing');
  });

  it.each([['Ship it.'], ['heard the news'], [''], [null]])('dictated words %j are "Done"', async (text) => {
    const { view, send } = await mount();
    await send('completed', text ?? undefined);
    expect(label(view.container)).toBe('Done');
    expect(view.container.querySelector('.overlay-check')).not.toBeNull();
  });

  it('closes its window on an error and leaves its state', async () => {
    const { bridge, view, send } = await mount();
    await send('completed');
    await send('error');
    expect(bridge.callsOf('close_overlay')).toHaveLength(1);
    expect(label(view.container)).toBe('Done');
  });

  it('draws four bars between 8 and 16 px, anew for each recording', async () => {
    const { view, send } = await mount();
    await send('started');
    const heights = () => screen.getAllByTestId('overlay-bar').map((bar) => parseFloat(bar.style.height));
    const first = heights();
    expect(first).toHaveLength(4);
    for (const h of first) expect(h >= 8 && h < 16).toBe(true);
    await send('completed');
    await send('started');
    expect(heights()).not.toEqual(first);
    expect(view.container.ownerDocument.body.style.background).toBe('transparent');
  });

  it('fills an opaque window with the pill and keeps the page background', async () => {
    window.history.replaceState(null, '', '/?window=overlay&opaque=1');
    document.body.style.background = '';
    const { view, send } = await mount();
    await send('started');
    expect(view.container.querySelector('.overlay-frame')?.classList.contains('opaque')).toBe(true);
    expect(document.body.style.background).toBe('');
    window.history.replaceState(null, '', '/');
  });

  it('removes its listener when taken down', async () => {
    const { bridge, view } = await mount();
    expect(bridge.listenerCount('recording_event')).toBe(1);
    view.unmount();
    await act(async () => {});
    expect(bridge.listenerCount('recording_event')).toBe(0);
  });
});

import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { OverlayView } from './overlay-view';

async function mount() {
  const bridge = new FakeBridge('overlay').install().on('close_overlay', null);
  const view = render(<OverlayView />);
  await act(async () => {});
  const send = (event_type: string) => act(() => bridge.emit('recording_event', { event_type }));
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

  it('removes its listener when taken down', async () => {
    const { bridge, view } = await mount();
    expect(bridge.listenerCount('recording_event')).toBe(1);
    view.unmount();
    await act(async () => {});
    expect(bridge.listenerCount('recording_event')).toBe(0);
  });
});

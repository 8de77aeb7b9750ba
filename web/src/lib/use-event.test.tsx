import { act, render } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { useEvent } from './use-event';

function Listener({ onEvent }: { onEvent: (type: string) => void }) {
  useEvent('recording_event', ({ payload }) => onEvent(payload.event_type));
  return null;
}

it('calls the latest handler and removes a listener whose registration ends after unmounting', async () => {
  let answerListen: (id: number) => void = () => {};
  const bridge = new FakeBridge().install().on('plugin:event|unlisten', null);
  bridge.on('plugin:event|listen', () => new Promise<number>((resolve) => (answerListen = resolve)));
  const first = vi.fn();
  const view = render(<Listener onEvent={first} />);
  view.unmount();
  await act(async () => answerListen(7));
  expect(bridge.callsOf('plugin:event|unlisten')).toEqual([{ event: 'recording_event', eventId: 7 }]);

  const fresh = new FakeBridge().install();
  const a = vi.fn();
  const b = vi.fn();
  const again = render(<Listener onEvent={a} />);
  await act(async () => {});
  again.rerender(<Listener onEvent={b} />);
  act(() => fresh.emit('recording_event', { event_type: 'started' }));
  expect(a).not.toHaveBeenCalled();
  expect(b).toHaveBeenCalledWith('started');
  expect(fresh.listenerCount('recording_event')).toBe(1);
});

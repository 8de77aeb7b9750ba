// The slider through the page's root: its many saves leave one after another, in order, none
// dropped, each a complete record.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { AppRoot } from './app-root';
import { DEFAULT_SETTINGS, type Settings } from '../lib/types';
import { FakeBridge } from '../testing/fake-bridge';
import { EMPTY_STATS } from '../testing/records';
import { clickAndSettle } from '../features/settings/test-harness';

beforeEach(() => {
  for (const method of ['log', 'debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  window.history.replaceState(null, '', '/');
});

it('carries every value the slider passes to the back end in order while earlier saves are still running', { timeout: 20000 }, async () => {
  const stored = { ...DEFAULT_SETTINGS, groqApiKey: 'gsk_kept', overlayPosition: 'top-center' };
  const pending: Array<() => void> = [];
  let running = 0;
  let mostAtOnce = 0;
  const b = new FakeBridge()
    .install()
    .on('get_settings', stored)
    .on('get_current_user', { id: 'u', email: 'e@x', name: null })
    .on('reset_recording', null)
    .on('get_transcription_stats', EMPTY_STATS)
    .on('plugin:window|is_maximized', false)
    .on(
      'save_settings',
      () =>
        new Promise<void>((resolve) => {
          running += 1;
          mostAtOnce = Math.max(mostAtOnce, running);
          pending.push(() => {
            running -= 1;
            resolve();
          });
        }),
    );
  render(<AppRoot />);
  await clickAndSettle(await screen.findByRole('button', { name: 'Settings' }, { timeout: 3000 }));
  const slider = await screen.findByRole('slider', { name: 'Overlay Duration' });
  const values = [3500, 4000, 4500, 5000, 5500, 5000, 4500];
  for (const value of values) fireEvent.change(slider, { target: { value: String(value) } });
  expect(screen.getByRole('heading', { name: 'Overlay Duration: 4.5s' })).toBeTruthy();

  // Each save is answered only after it has been sent; the next follows the answer.
  while (b.callsOf('save_settings').length < values.length || pending.length > 0) {
    await waitFor(() => expect(pending.length).toBeGreaterThan(0));
    await act(async () => pending.shift()!());
  }
  const saves = b.callsOf('save_settings').map((args) => args.newSettings as Settings);
  expect(saves.map((s) => s.overlayDurationMs)).toEqual(values);
  for (const save of saves) expect(save).toEqual({ ...stored, overlayDurationMs: save.overlayDurationMs });
  expect(mostAtOnce).toBe(1);
});

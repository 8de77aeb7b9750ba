import { act, renderHook } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS } from '../lib/types';
import { FakeBridge } from '../testing/fake-bridge';
import { useSettingsState } from './use-settings-state';

// A save that fails must not hold up the queue: the changes after it are still saved, in order.
it('saves the changes after a failed save, in order, and logs the failure', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  let failNext = true;
  const b = new FakeBridge().install().on('save_settings', () => {
    if (failNext) {
      failNext = false;
      throw 'disk full';
    }
    return null;
  });
  const { result } = renderHook(() => useSettingsState());
  await act(async () => result.current.loadSettings(Promise.resolve({ ...DEFAULT_SETTINGS })));
  act(() => result.current.setSettings((s) => ({ ...s, overlayDurationMs: 2000 })));
  act(() => result.current.setSettings((s) => ({ ...s, overlayDurationMs: 2500 })));
  await act(async () => {});
  expect(b.callsOf('save_settings').map((a) => a.newSettings.overlayDurationMs)).toEqual([2000, 2500]);
  expect(error).toHaveBeenCalledWith('Failed to save settings', 'disk full');
  expect(result.current.settings.overlayDurationMs).toBe(2500);
});

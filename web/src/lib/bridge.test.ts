import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { askConfirm, callCommand, errorText, listenEvent, showMessage, windowLabel } from './bridge';
import { DEFAULT_SETTINGS } from './types';

describe('callCommand', () => {
  it('sends the name and the arguments and resolves with the answer', async () => {
    const models = [{ name: 'Tiny', filename: 'ggml-tiny.bin', size_mb: 75, is_downloaded: true }];
    const bridge = new FakeBridge().install().on('paste_text', () => null).on('get_whisper_models', models);
    await expect(callCommand('paste_text', { text: 'hello' })).resolves.toBeNull();
    await expect(callCommand('get_whisper_models')).resolves.toEqual(models);
    expect(bridge.calls).toEqual([
      { cmd: 'paste_text', args: { text: 'hello' } },
      { cmd: 'get_whisper_models', args: {} },
    ]);
  });

  it.each([
    ['a plain text', 'Already recording', 'Already recording'],
    ['an Error', new Error('boom'), 'boom'],
    ['an object', { code: 3 }, '{"code":3}'],
    ['a number', 42, '42'],
  ])('rejects with a plain text when the shell rejects with %s', async (_, thrown, expected) => {
    new FakeBridge().install().on('start_recording', () => Promise.reject(thrown));
    await expect(callCommand('start_recording', { mode: 'toggle' })).rejects.toBe(expected);
  });

  it('fails with a text when no bridge exists', async () => {
    await expect(callCommand('get_settings')).rejects.toBe('The command bridge is not available');
  });

  it('keeps several calls independent, answered in any order', async () => {
    let release: (text: string) => void = () => {};
    new FakeBridge()
      .install()
      .on('stop_recording', () => new Promise((resolve) => (release = resolve)))
      .on('get_settings', { ...DEFAULT_SETTINGS, hotkeyToggle: 'x' });
    const slow = callCommand('stop_recording');
    await expect(callCommand('get_settings')).resolves.toEqual({ ...DEFAULT_SETTINGS, hotkeyToggle: 'x' });
    release('text');
    await expect(slow).resolves.toBe('text');
  });
});

describe('listenEvent', () => {
  it('registers through plugin:event|listen with target Any and a callback id', async () => {
    const bridge = new FakeBridge().install();
    const handler = vi.fn();
    await listenEvent('recording_event', handler);
    const [args] = bridge.callsOf('plugin:event|listen');
    expect(args).toEqual({ event: 'recording_event', target: { kind: 'Any' }, handler: expect.any(Number) });
    bridge.emit('recording_event', { event_type: 'started' });
    bridge.emit('backend_log', { level: 'info', category: 'Audio', message: 'Opened the device', data: null });
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: 'recording_event', id: 1, payload: { event_type: 'started' } });
  });

  it('removes the listener through plugin:event|unlisten with the event id, once', async () => {
    const bridge = new FakeBridge().install();
    const handler = vi.fn();
    const unlisten = await listenEvent('hotkey_toggle', handler);
    await unlisten();
    await unlisten();
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([{ event: 'hotkey_toggle', eventId: 1 }]);
    bridge.emit('hotkey_toggle');
    expect(handler).not.toHaveBeenCalled();
  });

  it('frees the callback and fails with the text when the shell refuses the listener', async () => {
    const bridge = new FakeBridge().install().fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const spy = vi.spyOn(bridge, 'unregisterCallback');
    await expect(listenEvent('backend_log', vi.fn())).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(spy).toHaveBeenCalledTimes(1);
  });
});

describe('dialogs and helpers', () => {
  it('sends message boxes without waiting and awaits confirmations', async () => {
    const bridge = new FakeBridge().install().on('plugin:dialog|confirm', false);
    bridge.on('plugin:dialog|message', () => new Promise(() => {}));
    showMessage('Shortcut saved');
    await expect(askConfirm('Delete the model?')).resolves.toBe(false);
    expect(bridge.calls.map((c) => [c.cmd, c.args.message])).toEqual([
      ['plugin:dialog|message', 'Shortcut saved'],
      ['plugin:dialog|confirm', 'Delete the model?'],
    ]);
  });

  it('reads the window label from the bridge', () => {
    expect(windowLabel()).toBe('main');
    new FakeBridge('overlay').install();
    expect(windowLabel()).toBe('overlay');
  });

  it('writes unknown failures as text', () => {
    expect(errorText(undefined)).toBe('undefined');
  });
});

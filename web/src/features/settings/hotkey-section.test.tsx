import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { logStore } from '../logs/log-store';
import { captureStep } from './hotkey-capture';
import { CAPTURE_LINGER_MS } from './use-hotkey-capture';
import { renderSettings } from './test-harness';

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean } = {}) => ({
  key: k,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
});

describe('captureStep', () => {
  it.each([
    [key('Control', { ctrl: true }), { kind: 'modifiers', text: 'Ctrl' }],
    [key('Shift', { ctrl: true, shift: true }), { kind: 'modifiers', text: 'Ctrl+Shift' }],
    [key('Meta', { meta: true, alt: true }), { kind: 'modifiers', text: 'Alt+Win' }],
    [key('r', { ctrl: true, shift: true }), { kind: 'chord', text: 'Ctrl+Shift+R' }],
    [key(' ', { ctrl: true }), { kind: 'chord', text: 'Ctrl+Space' }],
    [key('F9'), { kind: 'chord', text: 'F9' }],
    [key('`', { alt: true }), { kind: 'chord', text: 'Alt+`' }],
    [key('!', { shift: true }), { kind: 'chord', text: 'Shift+!' }],
    [key('PageUp', { meta: true, ctrl: true }), { kind: 'chord', text: 'Ctrl+Win+PageUp' }],
    [key('Escape', { ctrl: true }), { kind: 'cancel' }],
    // The chord the program pastes with, whatever the letter's case; with more modifiers it is
    // another chord.
    [key('v', { ctrl: true }), { kind: 'ignored', text: 'Ctrl+V' }],
    [key('V', { ctrl: true }), { kind: 'ignored', text: 'Ctrl+V' }],
    [key('v', { ctrl: true, shift: true }), { kind: 'chord', text: 'Ctrl+Shift+V' }],
  ])('%j gives %j', (event, step) => {
    expect(captureStep(event)).toEqual(step);
  });
});

function box(kind: 'pushToTalk' | 'toggle') {
  return screen.getByTestId(`hotkey-${kind}`);
}
const press = (k: string, mods = {}) => fireEvent.keyDown(document.body, key(k, mods));
const button = (name: string) => screen.getByRole('button', { name });
const buttons = (name: string) => screen.queryAllByRole('button', { name });
const messages = (b: FakeBridge) => b.callsOf('plugin:dialog|message').map((a) => a.message);

describe('HotkeySettingsSection', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  function open(answer: (b: FakeBridge) => FakeBridge = (b) => b.on('update_hotkey', null)) {
    const b = answer(new FakeBridge().install().on('plugin:dialog|message', null).on('set_hotkeys_suspended', null));
    const view = renderSettings({ hotkeyPushToTalk: 'Ctrl+Space', hotkeyToggle: 'Ctrl+Alt+Space' }, 'hotkeys');
    return { b, ...view };
  }

  it('shows both shortcuts and the defaults note', () => {
    open();
    expect(box('pushToTalk').textContent).toBe('Ctrl+Space');
    expect(box('toggle').textContent).toBe('Ctrl+Alt+Space');
    expect(screen.getByText(/Push-to-talk \(hold to record, release to transcribe\)/)).toBeTruthy();
    expect(screen.getByText(/Click "Record New" to customize\. Hotkeys take effect immediately\./)).toBeTruthy();
    expect(buttons('Record New')).toHaveLength(2);
  });

  it('captures Ctrl, Shift, R: shows the modifiers with Save, then sends the chord and stores it', async () => {
    const { b, saved } = open();
    fireEvent.click(buttons('Record New')[1]);
    expect(box('toggle').textContent).toBe('Press keys...');
    expect(buttons('Save')).toHaveLength(0);
    press('Control', { ctrl: true });
    expect(box('toggle').textContent).toBe('Ctrl');
    press('Shift', { ctrl: true, shift: true });
    expect(box('toggle').textContent).toBe('Ctrl+Shift');
    expect(buttons('Save')).toHaveLength(1);
    press('R', { ctrl: true, shift: true });
    expect(box('toggle').textContent).toBe('Ctrl+Shift+R');
    expect(buttons('Save')).toHaveLength(0);
    await act(async () => {});
    expect(b.callsOf('update_hotkey')).toEqual([{ hotkeyType: 'toggle', hotkey: 'Ctrl+Shift+R' }]);
    expect(saved.map((s) => [s.hotkeyPushToTalk, s.hotkeyToggle])).toEqual([['Ctrl+Space', 'Ctrl+Shift+R']]);
    await act(async () => vi.advanceTimersByTime(CAPTURE_LINGER_MS));
    expect(box('toggle').textContent).toBe('Ctrl+Shift+R');
    expect(buttons('Record New')).toHaveLength(2);
    const logged = logStore.getLogs().filter((e) => e.category === 'Hotkey').map((e) => e.message);
    expect(logged.slice(-4)).toEqual([
      'Started recording hotkey for: toggle',
      'Hotkey captured: Ctrl+Shift+R for toggle',
      'Saving toggle hotkey to backend: Ctrl+Shift+R',
      'Successfully updated toggle hotkey to: Ctrl+Shift+R',
    ]);
  });

  it('swallows the key events of a capture, and only then', () => {
    open();
    const seen = vi.fn();
    document.body.addEventListener('keydown', seen);
    press('a');
    expect(seen).toHaveBeenCalledTimes(1);
    fireEvent.click(buttons('Record New')[0]);
    const down = new KeyboardEvent('keydown', { key: 'Control', ctrlKey: true, bubbles: true, cancelable: true });
    const up = new KeyboardEvent('keyup', { key: 'Control', bubbles: true, cancelable: true });
    document.body.dispatchEvent(down);
    document.body.dispatchEvent(up);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([true, true]);
    expect(seen).toHaveBeenCalledTimes(1);
    document.body.removeEventListener('keydown', seen);
  });

  it('a key without modifiers is a shortcut of its own', async () => {
    const { b } = open();
    fireEvent.click(buttons('Record New')[0]);
    press('F9');
    await act(async () => {});
    expect(b.callsOf('update_hotkey')).toEqual([{ hotkeyType: 'pushToTalk', hotkey: 'F9' }]);
  });

  it.each([
    ['Escape with modifiers held', () => press('Escape', { ctrl: true, alt: true }), 'Hotkey recording cancelled via Escape'],
    ['Cancel', () => fireEvent.click(button('Cancel')), 'Cancelled hotkey recording'],
  ])('%s ends the capture and sends nothing', async (_, end, line) => {
    const { b, saved } = open();
    fireEvent.click(buttons('Record New')[0]);
    press('Alt', { alt: true });
    end();
    await act(async () => {});
    expect(box('pushToTalk').textContent).toBe('Ctrl+Space');
    expect(buttons('Record New')).toHaveLength(2);
    expect(b.callsOf('update_hotkey')).toHaveLength(0);
    expect(saved).toHaveLength(0);
    expect(logStore.getLogs().at(-1)!.message).toBe(line);
  });

  it('refuses modifiers alone with a message box and keeps capturing', async () => {
    const { b } = open();
    fireEvent.click(buttons('Record New')[0]);
    press('Control', { ctrl: true });
    press('Alt', { ctrl: true, alt: true });
    fireEvent.click(button('Save'));
    await act(async () => {});
    expect(messages(b)).toEqual([
      'Modifier-only hotkeys (like Ctrl+Shift) are not supported. Please add a regular key (like Ctrl+Alt+Space).',
    ]);
    expect(logStore.getLogs().at(-1)).toMatchObject({ level: 'warn', message: 'Modifier-only hotkeys are not supported. Please add a regular key.' });
    expect(b.callsOf('update_hotkey')).toHaveLength(0);
    expect(box('pushToTalk').textContent).toBe('Ctrl+Alt');
    press('K', { ctrl: true, alt: true });
    await act(async () => {});
    expect(b.callsOf('update_hotkey')).toEqual([{ hotkeyType: 'pushToTalk', hotkey: 'Ctrl+Alt+K' }]);
  });

  it('a shortcut the back end refuses shows the failure box and the old shortcut again', async () => {
    const { b, saved } = open((f) => f.fail('update_hotkey', 'Unknown key: !'));
    fireEvent.click(buttons('Record New')[0]);
    press('!', { shift: true });
    await act(async () => {});
    expect(messages(b)).toEqual([
      'Failed to register hotkey "Shift+!". It may be in use by another application. Please try a different combination.',
    ]);
    expect(logStore.getLogs().at(-1)).toMatchObject({ level: 'error', message: 'Failed to update pushToTalk hotkey', data: 'Unknown key: !' });
    expect(saved).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(CAPTURE_LINGER_MS));
    expect(box('pushToTalk').textContent).toBe('Ctrl+Space');
  });

  it.each([
    ['pushToTalk', 0, 'Ctrl+Alt+Space', 'Toggle Recording'],
    ['toggle', 1, 'Ctrl+Space', 'Push-to-Talk'],
  ] as const)('a %s chord that the other shortcut holds names that shortcut', async (kind, card, chord, other) => {
    const { b, saved } = open();
    fireEvent.click(buttons('Record New')[card]);
    press(' ', { ctrl: true, alt: chord.includes('Alt') });
    await act(async () => {});
    expect(messages(b)).toEqual([`"${chord}" is already Talvex's ${other} shortcut. Please try a different combination.`]);
    expect(b.callsOf('update_hotkey')).toHaveLength(0);
    expect(saved).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(CAPTURE_LINGER_MS));
    expect(box(kind).textContent).toBe(kind === 'pushToTalk' ? 'Ctrl+Space' : 'Ctrl+Alt+Space');
  });

  it('"Record New" of the other card moves the capture there', () => {
    open();
    fireEvent.click(buttons('Record New')[0]);
    expect(buttons('Record New')).toHaveLength(1);
    fireEvent.click(button('Record New'));
    expect(box('pushToTalk').textContent).toBe('Ctrl+Space');
    expect(box('toggle').textContent).toBe('Press keys...');
  });

  const suspensions = (b: FakeBridge) => b.callsOf('set_hotkeys_suspended').map((a) => a.suspended);

  it('lets the global shortcuts go for the whole capture and takes them back however it ends', async () => {
    const { b } = open();
    // Done: a captured chord, then the linger.
    fireEvent.click(buttons('Record New')[0]);
    await act(async () => {});
    expect(suspensions(b)).toEqual([true]);
    fireEvent.click(buttons('Record New')[0]); // moved to the other card: still one capture
    press('F9');
    await act(async () => {});
    expect(suspensions(b)).toEqual([true]);
    await act(async () => vi.advanceTimersByTime(CAPTURE_LINGER_MS));
    expect(suspensions(b)).toEqual([true, false]);
    // Cancelled, by the button and by Escape.
    fireEvent.click(buttons('Record New')[0]);
    fireEvent.click(button('Cancel'));
    fireEvent.click(buttons('Record New')[0]);
    press('Escape');
    await act(async () => {});
    expect(suspensions(b)).toEqual([true, false, true, false, true, false]);
    // The window hidden: the capture ends.
    fireEvent.click(buttons('Record New')[1]);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    visibility.mockRestore();
    await act(async () => {});
    expect(suspensions(b)).toEqual([true, false, true, false, true, false, true, false]);
    expect(buttons('Record New')).toHaveLength(2);
  });

  it('gives the shortcuts back while the window is in the background, and keeps capturing', async () => {
    const { b } = open();
    fireEvent.click(buttons('Record New')[1]);
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await act(async () => {});
    expect(suspensions(b)).toEqual([true, false, true]);
    expect(box('toggle').textContent).toBe('Press keys...');
  });

  it('never takes the paste chord: the program types it into the focused window', async () => {
    const { b } = open();
    fireEvent.click(buttons('Record New')[1]);
    // The program's paste as the page gets it: Ctrl goes down first, then V. Neither the Ctrl it
    // held nor a Save for it stays in the box.
    press('Control', { ctrl: true });
    expect(box('toggle').textContent).toBe('Ctrl');
    press('v', { ctrl: true });
    await act(async () => {});
    expect(buttons('Save')).toHaveLength(0);
    await act(async () => {});
    expect(b.callsOf('update_hotkey')).toHaveLength(0);
    expect(box('toggle').textContent).toBe('Press keys...');
    press('k', { ctrl: true });
    await act(async () => {});
    expect(b.callsOf('update_hotkey')).toEqual([{ hotkeyType: 'toggle', hotkey: 'Ctrl+K' }]);
  });

  it('leaving the section during a capture sends nothing and lets the keys through again', async () => {
    const { b } = open();
    fireEvent.click(buttons('Record New')[0]);
    press('Control', { ctrl: true });
    fireEvent.click(screen.getByRole('button', { name: /^General/ }));
    const later = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(later);
    await act(async () => {});
    expect(later.defaultPrevented).toBe(false);
    expect(b.callsOf('update_hotkey')).toHaveLength(0);
    expect(suspensions(b)).toEqual([true, false]);
  });
});

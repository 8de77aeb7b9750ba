import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { EMPTY_STATS } from '../../testing/records';
import { MainShell, type MainShellProps } from './main-shell';

function props(overrides: Partial<MainShellProps> = {}): MainShellProps {
  return {
    activeTab: 'home',
    onTabChange: vi.fn(),
    collapsed: false,
    onCollapseChange: vi.fn(),
    windowWidth: 1000,
    isRecording: false,
    isTranscribing: false,
    onToggleRecording: vi.fn(),
    statusMessage: null,
    onDarkModeToggle: vi.fn(),
    updateAvailable: null,
    onShowUpdate: vi.fn(),
    onInstallUpdate: vi.fn(),
    ...overrides,
  };
}

async function mount(p: MainShellProps, bridge = new FakeBridge()) {
  bridge.install().on('plugin:window|is_maximized', false);
  const view = render(<MainShell {...p} />);
  await act(async () => {});
  return { bridge, view };
}

describe('MainShell', () => {
  it('collapses the sidebar in a window narrower than 700 px, and never expands it', async () => {
    const onCollapseChange = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { view } = await mount(props({ windowWidth: 650, onCollapseChange }));
    expect(onCollapseChange).toHaveBeenCalledWith(true);
    onCollapseChange.mockClear();
    view.rerender(<MainShell {...props({ windowWidth: 900, collapsed: true, onCollapseChange })} />);
    expect(onCollapseChange).not.toHaveBeenCalled();
  });

  it('sends the window commands with its label and flips maximize only on success', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = new FakeBridge().on('plugin:window|maximize', null).on('plugin:window|hide', null).on('get_transcription_stats', EMPTY_STATS);
    await mount(props(), bridge);
    fireEvent.click(screen.getByLabelText('Maximize'));
    await act(async () => {});
    expect(bridge.callsOf('plugin:window|maximize')).toEqual([{ label: 'main' }]);
    expect(screen.getByLabelText('Restore')).toBeTruthy();
    bridge.fail('plugin:window|unmaximize', 'no');
    fireEvent.click(screen.getByLabelText('Restore'));
    await act(async () => {});
    expect(screen.getByLabelText('Restore')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to maximize', 'no');
    fireEvent.click(screen.getByLabelText('Close'));
    expect(bridge.callsOf('plugin:window|hide')).toEqual([{ label: 'main' }]);
    fireEvent.click(screen.getByLabelText('Minimize'));
    await act(async () => {});
    expect(console.error).toHaveBeenCalledWith('Failed to minimize', 'Command plugin:window|minimize not found');
  });

  it('keeps the close button out of its pointer-over red once it hid the window, until the pointer moves again', async () => {
    const bridge = new FakeBridge().on('plugin:window|hide', null).on('get_transcription_stats', EMPTY_STATS);
    await mount(props(), bridge);
    const close = screen.getByLabelText('Close');
    // The test document has no PointerEvent; a mouse event of that type carries the place.
    const move = (clientX: number, clientY: number) =>
      fireEvent(close, new MouseEvent('pointermove', { bubbles: true, clientX, clientY }));
    fireEvent.click(close, { clientX: 980, clientY: 20 });
    expect(close.classList.contains('resting')).toBe(true);
    // A move before the window is gone keeps it resting.
    move(984, 21);
    expect(close.classList.contains('resting')).toBe(true);
    // Hidden, then shown again: a move made up at the last place changes nothing; the first
    // real move over it brings the red back.
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    move(984, 21);
    expect(close.classList.contains('resting')).toBe(true);
    move(990, 24);
    expect(close.classList.contains('resting')).toBe(false);
    fireEvent.click(close);
    expect(close.classList.contains('resting')).toBe(true);
    fireEvent.pointerLeave(close);
    expect(close.classList.contains('resting')).toBe(false);
  });

  it('disables the record button while transcribing and shows the recording state', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onToggleRecording = vi.fn();
    const { view } = await mount(props({ isTranscribing: true, onToggleRecording }));
    const button = screen.getByLabelText('Processing...') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    view.rerender(<MainShell {...props({ isRecording: true, onToggleRecording })} />);
    fireEvent.click(screen.getByLabelText('Stop recording'));
    expect(onToggleRecording).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Press hotkey or click to stop')).toBeTruthy();
  });

  it('marks the active tab and reports clicks on the navigation', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onTabChange = vi.fn();
    await mount(props({ activeTab: 'settings', onTabChange }));
    expect(screen.getByText('Settings').closest('button')?.getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByText('Help'));
    expect(onTabChange).toHaveBeenCalledWith('help');
  });
});

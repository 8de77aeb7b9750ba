import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { clickAndSettle, renderSettings } from './test-harness';
import { NO_SELF_UPDATE } from './updates-panel';

function bridge() {
  return new FakeBridge().install();
}

describe('SettingsView', () => {
  it('lists the five sections in order and shows the chosen one', async () => {
    bridge().on('is_whisper_cli_installed', false);
    renderSettings();
    const list = screen.getByRole('navigation', { name: 'Settings sections' });
    const entries = within(list).getAllByRole('button');
    expect(entries.map((b) => b.textContent)).toEqual([
      'GeneralApp behavior and startup',
      'Keyboard ShortcutsRecording hotkeys',
      'TranscriptionWhisper models and quality',
      'AI CleanupGrammar and filler word removal',
      'LogsDebug information',
    ]);
    expect(entries[0].getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('heading', { name: 'General Settings' })).toBeTruthy();
    await clickAndSettle(entries[3]);
    expect(screen.getByRole('heading', { name: 'AI Cleanup' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'General Settings' })).toBeNull();
    expect(entries[3].getAttribute('aria-current')).toBe('page');
    await clickAndSettle(entries[4]);
    expect(screen.getByRole('heading', { name: 'Logs' })).toBeTruthy();
    expect(screen.getByPlaceholderText('Search logs...')).toBeTruthy();
  });

  it('starts at the given section', () => {
    bridge();
    renderSettings({}, 'hotkeys');
    expect(screen.getByRole('heading', { name: 'Hotkey Settings' })).toBeTruthy();
  });
});

describe('GeneralSettingsSection', () => {
  it('names the autostart card for this platform and saves the switch', async () => {
    bridge();
    const { saved } = renderSettings();
    expect(screen.getByRole('heading', { name: 'Start at login' })).toBeTruthy();
    expect(screen.getByText('Automatically launch Talvex when you log in')).toBeTruthy();
    const toggle = screen.getByRole('switch', { name: 'Start at login' });
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    await clickAndSettle(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(saved.at(-1)!.autoStart).toBe(true);
  });

  it('offers the seven overlay positions and saves the choice', async () => {
    bridge();
    const { saved } = renderSettings({ overlayPosition: 'top-left' });
    const select = screen.getByRole('combobox', { name: 'Overlay Position' });
    expect((select as HTMLInputElement).value).toBe('top-left');
    expect(within(select).getAllByRole('option').map((o) => [o.getAttribute('value'), o.textContent])).toEqual([
      ['top-right', 'Top Right'],
      ['top-left', 'Top Left'],
      ['top-center', 'Top Center'],
      ['bottom-right', 'Bottom Right'],
      ['bottom-left', 'Bottom Left'],
      ['bottom-center', 'Bottom Center'],
      ['center', 'Center'],
    ]);
    fireEvent.change(select, { target: { value: 'center' } });
    expect(saved.map((s) => s.overlayPosition)).toEqual(['center']);
  });

  it.each([
    [0, '3', '3000'],
    [3500, '3.5', '3500'],
    [10000, '10', '10000'],
  ])('a stored duration of %i ms shows %ss', (stored, seconds, slider) => {
    bridge();
    renderSettings({ overlayDurationMs: stored });
    expect(screen.getByRole('heading', { name: `Overlay Duration: ${seconds}s` })).toBeTruthy();
    expect((screen.getByRole('slider', { name: 'Overlay Duration' }) as HTMLInputElement).value).toBe(slider);
  });

  it('sends one whole record for every value the slider passes', () => {
    bridge();
    const { saved } = renderSettings({ overlayPosition: 'center' });
    const slider = screen.getByRole('slider', { name: 'Overlay Duration' });
    fireEvent.change(slider, { target: { value: '3500' } });
    fireEvent.change(slider, { target: { value: '4000' } });
    expect(saved.map((s) => [s.overlayDurationMs, s.overlayPosition])).toEqual([
      [3500, 'center'],
      [4000, 'center'],
    ]);
    expect(screen.getByRole('heading', { name: 'Overlay Duration: 4s' })).toBeTruthy();
  });
});

describe('DataManagementPanel', () => {
  it('exports through the save dialog in the chosen format and shows the answer', async () => {
    const b = bridge().on('plugin:dialog|save', '/home/ada/out.csv').on('export_transcriptions', 'Exported 12 transcriptions');
    renderSettings();
    fireEvent.change(screen.getByRole('combobox', { name: 'Export format' }), { target: { value: 'csv' } });
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    expect(await screen.findByText('Exported 12 transcriptions')).toBeTruthy();
    expect(b.callsOf('plugin:dialog|save')).toEqual([
      { options: { filters: [{ name: 'CSV Files', extensions: ['csv'] }], defaultPath: 'talvex-export.csv' } },
    ]);
    expect(b.callsOf('export_transcriptions')).toEqual([{ format: 'csv', destPath: '/home/ada/out.csv' }]);
    expect((screen.getByRole('button', { name: 'Export' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('disables only the running operation and shows a spinner on it', async () => {
    let finish: (v: string) => void = () => {};
    bridge()
      .on('plugin:dialog|save', '/tmp/x.json')
      .on('export_transcriptions', () => new Promise<string>((resolve) => (finish = resolve)));
    renderSettings();
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    const exportButton = screen.getByRole('button', { name: 'Export' });
    expect((exportButton as HTMLButtonElement).disabled).toBe(true);
    expect(exportButton.querySelector('.animate-spin')).not.toBeNull();
    expect((screen.getByRole('button', { name: 'Import from File' }) as HTMLButtonElement).disabled).toBe(false);
    await act(async () => finish('Exported 0 transcriptions'));
    expect((exportButton as HTMLButtonElement).disabled).toBe(false);
  });

  it('leaves everything as it was when a dialog is cancelled', async () => {
    const b = bridge()
      .on('plugin:dialog|save', '/tmp/x.json')
      .on('export_transcriptions', 'Exported 3 transcriptions')
      .on('plugin:dialog|open', null);
    renderSettings();
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    await screen.findByText('Exported 3 transcriptions');
    b.on('plugin:dialog|save', null);
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    await clickAndSettle(screen.getByRole('button', { name: 'Import from File' }));
    expect(screen.getByText('Exported 3 transcriptions')).toBeTruthy();
    expect(b.callsOf('export_transcriptions')).toHaveLength(1);
    expect(b.callsOf('import_transcriptions')).toHaveLength(0);
    expect((screen.getByRole('button', { name: 'Export' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: 'Import from File' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    [{ imported: 0, skipped: 5, total: 5 }, 'Imported 0 transcriptions (5 skipped as duplicates)'],
    [{ imported: 1, skipped: 0, total: 1 }, 'Imported 1 transcription'],
    [{ imported: 7, skipped: 2, total: 9 }, 'Imported 7 transcriptions (2 skipped as duplicates)'],
  ])('shows the import result %j as "%s"', async (result, text) => {
    const b = bridge().on('plugin:dialog|open', '/tmp/in.json').on('import_transcriptions', result);
    renderSettings();
    await clickAndSettle(screen.getByRole('button', { name: 'Import from File' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(b.callsOf('plugin:dialog|open')).toEqual([
      { options: { filters: [{ name: 'JSON Files', extensions: ['json'] }], multiple: false } },
    ]);
    expect(b.callsOf('import_transcriptions')).toEqual([{ filePath: '/tmp/in.json' }]);
  });

  it('an import failure replaces the export answer and removes the earlier import result', async () => {
    const b = bridge()
      .on('plugin:dialog|save', '/tmp/x.json')
      .on('export_transcriptions', 'Exported 3 transcriptions')
      .on('plugin:dialog|open', '/tmp/in.json')
      .on('import_transcriptions', { imported: 2, skipped: 0, total: 2 });
    renderSettings();
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    await screen.findByText('Exported 3 transcriptions');
    await clickAndSettle(screen.getByRole('button', { name: 'Import from File' }));
    await screen.findByText('Imported 2 transcriptions');
    // A successful import leaves the message line alone.
    expect(screen.getByText('Exported 3 transcriptions')).toBeTruthy();
    b.fail('import_transcriptions', 'Invalid export file format: expected value at line 1 column 1');
    await clickAndSettle(screen.getByRole('button', { name: 'Import from File' }));
    expect(
      await screen.findByText('Import failed: Invalid export file format: expected value at line 1 column 1'),
    ).toBeTruthy();
    expect(screen.queryByText('Exported 3 transcriptions')).toBeNull();
    expect(screen.queryByText('Imported 2 transcriptions')).toBeNull();
  });

// A click, then the answers of the calls it made.
async function clickAndSettle(element: Element) {
  await act(async () => {
    fireEvent.click(element);
  });
}

  it('shows export failures of the dialog and of the command as text', async () => {
    const b = bridge().fail('plugin:dialog|save', 'The dialog could not be shown');
    renderSettings();
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    expect(await screen.findByText('Export failed: The dialog could not be shown')).toBeTruthy();
    b.on('plugin:dialog|save', '/tmp/x.json').fail('export_transcriptions', '<b>Permission denied</b> (os error 13)');
    await clickAndSettle(screen.getByRole('button', { name: 'Export' }));
    const line = await screen.findByText('Export failed: <b>Permission denied</b> (os error 13)');
    expect(line.querySelector('b')).toBeNull();
  });
});

describe('the autostart switch', () => {
  // An entry taken away outside the program (an uninstall): the switch shows it is off, and the
  // stored wish follows, so that the next start does not write the entry again.
  it('takes the entry as it is when shown and when the window comes back', async () => {
    let there = false;
    bridge().on('get_autostart_enabled', () => there);
    const { saved } = renderSettings({ autoStart: true });
    await waitFor(() => expect(saved.at(-1)?.autoStart).toBe(false));
    expect(screen.getByRole('switch', { name: 'Start at login' }).getAttribute('aria-checked')).toBe('false');
    const count = saved.length;
    there = true;
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(saved.at(-1)?.autoStart).toBe(true));
    // Agreeing with what is there, a look changes nothing.
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(saved).toHaveLength(count + 1);
  });
});

describe('UpdatesPanel', () => {
  it.each([
    ['a newer version', (b: FakeBridge) => b.on('check_for_updates', { version: '1.2.0', body: null, date: null }), 'Update available: v1.2.0'],
    ['no newer version', (b: FakeBridge) => b.on('check_for_updates', null), 'You are running the latest version.'],
    [
      'an unreachable update address',
      (b: FakeBridge) => b.fail('check_for_updates', 'Failed to fetch the update manifest: Could not connect to server'),
      'Could not check for updates: Failed to fetch the update manifest: Could not connect to server',
    ],
    [
      'a build without an update channel',
      (b: FakeBridge) => b.fail('check_for_updates', 'This build has no update channel: it does not check for updates'),
      'This build has no update channel: it does not check for updates.',
    ],
  ])('reports %s', async (_, answer, text) => {
    answer(bridge());
    renderSettings();
    expect(screen.getByText('v1.0.0-beta')).toBeTruthy();
    await clickAndSettle(await screen.findByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Check for Updates' }) as HTMLButtonElement).disabled).toBe(false);
    if (text.startsWith('Could not')) expect(screen.queryByText('You are running the latest version.')).toBeNull();
    // Only a build that is connected to releases promises checks at start-up.
    const promise = screen.queryByText(/^Updates are checked automatically on startup/);
    expect(promise === null).toBe(text.startsWith('This build has no update channel'));
  });

  it('spins and clears the earlier message while a check runs', async () => {
    let answer: (v: null) => void = () => {};
    const b = bridge().on('check_for_updates', null);
    renderSettings();
    await clickAndSettle(await screen.findByRole('button', { name: 'Check for Updates' }));
    await screen.findByText('You are running the latest version.');
    b.on('check_for_updates', () => new Promise((resolve) => (answer = resolve)));
    await clickAndSettle(await screen.findByRole('button', { name: 'Check for Updates' }));
    const button = screen.getByRole('button', { name: 'Check for Updates' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.querySelector('.animate-spin')).not.toBeNull();
    expect(screen.queryByText('You are running the latest version.')).toBeNull();
    await act(async () => answer(null));
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
  });

  // Nothing that cannot work is offered: no check button and no promise of checks.
  it('says that a build without an update channel does not update itself', async () => {
    bridge().on('has_update_channel', false);
    renderSettings();
    expect(await screen.findByText(NO_SELF_UPDATE)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Check for Updates' })).toBeNull();
    expect(screen.queryByText(/^Updates are checked automatically/)).toBeNull();
    expect(screen.getByText('v1.0.0-beta')).toBeTruthy();
  });
});

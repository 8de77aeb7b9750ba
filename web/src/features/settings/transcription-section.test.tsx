import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { WhisperModelInfo } from '../../lib/types';
import { FakeBridge } from '../../testing/fake-bridge';
import { renderSettings } from './test-harness';

const NAMES = ['Tiny', 'Base', 'Small', 'Medium', 'Turbo', 'Large'];
const SIZES = [75, 142, 466, 1533, 1600, 3100];

function catalogue(downloaded: string[]): WhisperModelInfo[] {
  return NAMES.map((name, i) => ({
    name,
    filename: `ggml-${name.toLowerCase()}.bin`,
    size_mb: SIZES[i],
    is_downloaded: downloaded.includes(name),
  }));
}

// A back end whose model files are `files`; downloads and deletes change them.
function backend({ cli = true, files = [] as string[] } = {}) {
  const state = { cli, files: [...files] };
  const b = new FakeBridge()
    .install()
    .on('is_whisper_cli_installed', () => state.cli)
    .on('get_whisper_models', () => catalogue(state.files))
    .on('download_whisper_cli', () => new Promise(() => {}))
    .on('download_whisper_model', () => new Promise(() => {}))
    .on('delete_whisper_model', ({ modelName }: Record<string, unknown>) => {
      state.files = state.files.filter((f) => f.toLowerCase() !== modelName);
    })
    .on('plugin:dialog|confirm', true);
  return { b, state };
}

async function openSection(initial = {}) {
  const view = renderSettings(initial, 'transcription');
  await act(async () => {});
  return view;
}

const row = (name: string) => document.querySelector(`[data-model="${name}"]`) as HTMLElement;
const downloadButton = (name: string) => within(row(name)).queryByRole('button', { name: `Download ${name}` }) as HTMLButtonElement | null;
const radios = () => screen.queryAllByRole('radio');
const selected = () => radios().filter((r) => r.getAttribute('aria-checked') === 'true').map((r) => r.textContent);

describe('TranscriptionSettingsSection', () => {
  it('lists the six models with their sizes and marks the downloaded ones', async () => {
    backend({ files: ['Base'] });
    await openSection();
    expect(screen.getByText('CPU Only')).toBeTruthy();
    expect(within(screen.getByRole('group', { name: 'Whisper Engine' })).getByText('Installed')).toBeTruthy();
    const rows = [...document.querySelectorAll('[data-model]')].map((r) => r.getAttribute('data-model'));
    expect(rows).toEqual(NAMES);
    expect(within(row('Medium')).getByText('1533 MB')).toBeTruthy();
    expect(within(row('Base')).getByText('Downloaded')).toBeTruthy();
    expect(within(row('Base')).getByRole('button', { name: 'Delete model Base' }).getAttribute('title')).toBe('Delete model');
    expect(downloadButton('Tiny')!.disabled).toBe(false);
    expect(radios().map((r) => r.textContent)).toEqual(['Auto (Recommended)Automatically selects the best available model', 'Base142 MB']);
  });

  it.each([
    ['the window regains the focus', () => window.dispatchEvent(new Event('focus'))],
    ['the page becomes visible again', () => document.dispatchEvent(new Event('visibilitychange'))],
  ])('reads the recogniser and the models again when %s', async (_, comeBack) => {
    const { state } = backend({ cli: false });
    await openSection();
    expect(screen.getByText('Please download the Whisper Engine first before downloading models.')).toBeTruthy();
    // Both put in place by hand while the section was open.
    state.cli = true;
    state.files = ['Base'];
    await act(async () => comeBack());
    await waitFor(() => expect(within(row('Base')).getByText('Downloaded')).toBeTruthy());
    expect(within(screen.getByRole('group', { name: 'Whisper Engine' })).getByText('Installed')).toBeTruthy();
    expect(screen.queryByText(/^Please download/)).toBeNull();
  });

  it('reads them once when the window comes back both shown and focused', async () => {
    const { b } = backend({ cli: true });
    await openSection();
    const before = [b.callsOf('is_whisper_cli_installed').length, b.callsOf('get_whisper_models').length];
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitFor(() => expect(b.callsOf('get_whisper_models').length).toBe(before[1] + 1));
    expect(b.callsOf('is_whisper_cli_installed').length).toBe(before[0] + 1);
    // A later return is read again.
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(b.callsOf('get_whisper_models').length).toBe(before[1] + 2));
  });

  it('with the recogniser missing, offers it alone; its completion frees the model buttons', async () => {
    const { b, state } = backend({ cli: false });
    await openSection();
    expect(screen.getByText('Please download the Whisper Engine first before downloading models.')).toBeTruthy();
    expect(NAMES.every((n) => downloadButton(n)!.disabled)).toBe(true);
    fireEvent.click(within(screen.getByRole('group', { name: 'Whisper Engine' })).getByRole('button', { name: 'Download' }));
    expect(b.callsOf('download_whisper_cli')).toHaveLength(1);
    await act(async () => b.emit('whisper_cli_download', { status: 'progress', progress: 40, downloaded: 40, total: 100 }));
    const bar = screen.getByRole('progressbar', { name: 'Whisper Engine download' });
    expect(bar.getAttribute('aria-valuenow')).toBe('40');
    expect(screen.getByText('40%')).toBeTruthy();
    state.cli = true;
    await act(async () => b.emit('whisper_cli_download', { status: 'completed', progress: 100 }));
    expect(within(screen.getByRole('group', { name: 'Whisper Engine' })).getByText('Installed')).toBeTruthy();
    expect(downloadButton('Base')!.disabled).toBe(false);
    expect(screen.getByText(/Please download at least one model to enable transcription\. We recommend "Base"/)).toBeTruthy();
  });

  it('a model download shows its bar, blocks the other downloads, and the completion reloads the list', async () => {
    const { b, state } = backend();
    await openSection();
    fireEvent.click(downloadButton('Base')!);
    expect(b.callsOf('download_whisper_model')).toEqual([{ modelName: 'base' }]);
    // A server without a length: 0 % until the end.
    await act(async () => b.emit('whisper_download', { status: 'progress', model: 'Base', progress: 0, downloaded: 4096, total: 0 }));
    expect(within(row('Base')).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(downloadButton('Tiny')!.disabled).toBe(true);
    state.files = ['Base'];
    await act(async () => b.emit('whisper_download', { status: 'completed', model: 'Base', progress: 100 }));
    await waitFor(() => expect(within(row('Base')).getByText('Downloaded')).toBeTruthy());
    expect(downloadButton('Tiny')!.disabled).toBe(false);
  });

  it('shown again during a download, shows its bar and no second "Download"', async () => {
    const { b } = backend();
    await openSection();
    fireEvent.click(downloadButton('Small')!);
    await act(async () => b.emit('whisper_download', { status: 'progress', model: 'Small', progress: 30 }));
    fireEvent.click(screen.getByRole('button', { name: /^General/ }));
    await act(async () => b.emit('whisper_download', { status: 'progress', model: 'Small', progress: 35 }));
    fireEvent.click(screen.getByRole('button', { name: /^Transcription/ }));
    await act(async () => {});
    expect(downloadButton('Small')).toBeNull();
    expect(within(row('Small')).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('35');
    expect(NAMES.filter((n) => n !== 'Small').every((n) => downloadButton(n)!.disabled)).toBe(true);
    expect(b.callsOf('download_whisper_model')).toHaveLength(1);
    // One set of listeners for the page, however often the section is shown.
    expect(b.listenerCount('whisper_download')).toBe(1);
  });

  it('a failed download gives the row its button back and says why, until the next try', async () => {
    const { b } = backend();
    await openSection();
    fireEvent.click(downloadButton('Tiny')!);
    const why = 'Download failed: Could not resolve host: models.invalid';
    await act(async () => b.emit('whisper_download', { status: 'error', model: 'Tiny', progress: 0, error: why }));
    expect(downloadButton('Tiny')!.disabled).toBe(false);
    expect(within(row('Tiny')).getByRole('alert').textContent).toBe(why);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    // Shown again, the section still says it; a new try takes the text away.
    fireEvent.click(screen.getByRole('button', { name: /^General/ }));
    fireEvent.click(screen.getByRole('button', { name: /^Transcription/ }));
    await act(async () => {});
    expect(within(row('Tiny')).getByRole('alert').textContent).toBe(why);
    fireEvent.click(downloadButton('Tiny')!);
    expect(screen.queryAllByRole('alert')).toHaveLength(0);
    expect(within(row('Tiny')).getByRole('progressbar')).toBeTruthy();
  });

  it('a failed recogniser download says why in its card and offers the download again', async () => {
    const { b } = backend({ cli: false });
    b.fail('download_whisper_cli', 'Download failed: HTTP error: 404 Not Found');
    await openSection();
    const card = screen.getByRole('group', { name: 'Whisper Engine' });
    fireEvent.click(within(card).getByRole('button', { name: 'Download' }));
    await act(async () => {});
    expect(within(card).getByRole('alert').textContent).toBe('Download failed: HTTP error: 404 Not Found');
    expect(within(card).getByRole('button', { name: 'Download' })).toBeTruthy();
    expect(NAMES.every((n) => downloadButton(n)!.disabled)).toBe(true);
  });

  it('deleting the chosen model asks first, then chooses auto and saves it', async () => {
    const { b } = backend({ files: ['Base', 'Small'] });
    const { saved } = await openSection({ whisperModel: 'small' });
    expect(selected()).toEqual(['Small466 MB']);
    expect(saved).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Delete model Small' }));
    await waitFor(() => expect(within(row('Small')).queryByText('Downloaded')).toBeNull());
    expect(b.callsOf('plugin:dialog|confirm')).toEqual([
      { message: 'Are you sure you want to delete the Small model? You can re-download it later.' },
    ]);
    expect(b.callsOf('delete_whisper_model')).toEqual([{ modelName: 'small' }]);
    await waitFor(() => expect(selected()).toEqual(['Auto (Recommended)Automatically selects the best available model']));
    expect(saved.map((s) => s.whisperModel)).toEqual(['auto']);
  });

  it('deleting the last model hides the choice and asks for a model', async () => {
    backend({ files: ['Tiny'] });
    await openSection();
    fireEvent.click(screen.getByRole('button', { name: 'Delete model Tiny' }));
    await waitFor(() => expect(screen.queryByRole('radiogroup')).toBeNull());
    expect(screen.getByText(/Please download at least one model/)).toBeTruthy();
  });

  it('a delete answered with no changes nothing', async () => {
    const { b } = backend({ files: ['Base'] });
    b.on('plugin:dialog|confirm', false);
    const { saved } = await openSection({ whisperModel: 'base' });
    fireEvent.click(screen.getByRole('button', { name: 'Delete model Base' }));
    await act(async () => {});
    expect(b.callsOf('delete_whisper_model')).toHaveLength(0);
    expect(within(row('Base')).getByText('Downloaded')).toBeTruthy();
    expect(selected()).toEqual(['Base142 MB']);
    expect(saved).toHaveLength(0);
  });

  it('a failed delete keeps the model', async () => {
    const { b } = backend({ files: ['Base'] });
    b.fail('delete_whisper_model', 'Permission denied');
    await openSection();
    fireEvent.click(screen.getByRole('button', { name: 'Delete model Base' }));
    await act(async () => {});
    expect(within(row('Base')).getByText('Downloaded')).toBeTruthy();
    expect(within(row('Base')).getByRole('button', { name: 'Delete model Base' }).hasAttribute('disabled')).toBe(false);
  });

  it('a stored choice that is not downloaded selects nothing until the user picks', async () => {
    backend({ files: ['Base'] });
    const { saved } = await openSection({ whisperModel: 'large' });
    expect(selected()).toEqual([]);
    expect(saved).toHaveLength(0);
    fireEvent.click(screen.getByRole('radio', { name: /^Base/ }));
    expect(selected()).toEqual(['Base142 MB']);
    expect(saved.map((s) => s.whisperModel)).toEqual(['base']);
  });

  it('a failed status call keeps the spinner, warns and lists nothing', async () => {
    const { b } = backend();
    b.fail('is_whisper_cli_installed', 'poisoned lock: another task failed inside');
    await openSection();
    expect(within(screen.getByRole('group', { name: 'Whisper Engine' })).getByLabelText('Loading')).toBeTruthy();
    expect(screen.getByText('Please download the Whisper Engine first before downloading models.')).toBeTruthy();
    expect(document.querySelectorAll('[data-model]')).toHaveLength(0);
    expect(b.callsOf('get_whisper_models')).toHaveLength(0);
  });

  it('"Check updates" reloads the list and says "Checking..." for a second', async () => {
    const { b } = backend();
    await openSection();
    fireEvent.click(screen.getByRole('button', { name: 'Check updates' }));
    const checking = screen.getByRole('button', { name: 'Checking...' }) as HTMLButtonElement;
    expect(checking.disabled).toBe(true);
    await act(async () => {});
    expect(b.callsOf('get_whisper_models')).toHaveLength(2);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Check updates' })).toBeTruthy(), { timeout: 2000 });
  });
});

describe('AiCleanupSection', () => {
  it('announces the feature with a switch that cannot be used', async () => {
    new FakeBridge().install();
    const { saved } = renderSettings({}, 'llm');
    expect(screen.getByText('Coming Soon')).toBeTruthy();
    expect(screen.getByText('Remove filler words, fix grammar, improve formatting')).toBeTruthy();
    const toggle = screen.getByRole('switch', { name: 'Enable AI Cleanup' }) as HTMLButtonElement;
    expect([toggle.disabled, toggle.getAttribute('aria-checked')]).toEqual([true, 'false']);
    fireEvent.click(toggle);
    expect(saved).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import { logStore } from '../logs/log-store';
import { DownloadTracker, pageDownloadTracker } from './download-tracker';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('DownloadTracker', () => {
  let b: FakeBridge;
  let finishModel: () => void;
  let failModel: (error: string) => void;
  beforeEach(() => {
    b = new FakeBridge()
      .install()
      .on('download_whisper_cli', null)
      .on(
        'download_whisper_model',
        () =>
          new Promise<void>((resolve, reject) => {
            finishModel = resolve;
            failModel = reject;
          }),
      );
  });
  afterEach(() => vi.restoreAllMocks());

  it('listens once for the page, whoever asks', async () => {
    const first = pageDownloadTracker();
    expect(pageDownloadTracker()).toBe(first);
    await settle();
    expect([b.listenerCount('whisper_download'), b.listenerCount('whisper_cli_download')]).toEqual([1, 1]);
  });

  it('keeps a model download and its progress until its end, and starts no second one', async () => {
    const tracker = new DownloadTracker();
    await settle();
    const changes = vi.fn();
    tracker.subscribe(changes);
    expect(tracker.downloadModel('Base')).toBe(true);
    expect(tracker.getState().model).toEqual({ name: 'Base', progress: 0 });
    expect(b.callsOf('download_whisper_model')).toEqual([{ modelName: 'base' }]);

    b.emit('whisper_download', { status: 'started', model: 'Base', progress: 0 });
    b.emit('whisper_download', { status: 'progress', model: 'Base', progress: 42, downloaded: 42, total: 100 });
    expect(tracker.getState().model).toEqual({ name: 'Base', progress: 42 });
    expect(tracker.downloadModel('Base')).toBe(false);
    expect(tracker.downloadModel('Tiny')).toBe(false);
    expect(b.callsOf('download_whisper_model')).toHaveLength(1);

    const notices = vi.fn();
    tracker.onNotice(notices);
    b.emit('whisper_download', { status: 'completed', model: 'Base', progress: 100 });
    expect(tracker.getState().model).toEqual({ name: null, progress: 0 });
    expect(notices).toHaveBeenCalledWith({ target: 'model', payload: expect.objectContaining({ status: 'completed' }) });
    finishModel();
    await settle();
    expect(tracker.getState().model.name).toBeNull();
    expect(changes).toHaveBeenCalled();
    expect(tracker.downloadModel('Tiny')).toBe(true);
  });

  it('a failed model download ends on its error event and again on the failed call', async () => {
    const tracker = new DownloadTracker();
    await settle();
    tracker.downloadModel('Small');
    b.emit('whisper_download', { status: 'progress', model: 'Small', progress: 10 });
    b.emit('whisper_download', { status: 'error', model: 'Small', progress: 0, error: 'Download failed: 404' });
    expect(tracker.getState().model).toEqual({ name: null, progress: 0 });
    failModel('Download failed: 404');
    await settle();
    const errors = logStore.getLogs().filter((e) => e.category === 'Download' && e.level === 'error').slice(-2);
    expect(errors.map((e) => [e.message, e.data])).toEqual([
      ['Model download failed: Small', 'Download failed: 404'],
      ['Failed to download model: Small', 'Download failed: 404'],
    ]);
  });

  it('a call refused before any event frees the target again', async () => {
    b.fail('download_whisper_model', 'Unknown model: huge');
    const tracker = new DownloadTracker();
    tracker.downloadModel('Huge');
    await settle();
    expect(tracker.getState().model).toEqual({ name: null, progress: 0 });
    expect(tracker.getState().failed.model).toEqual({ name: 'Huge', error: 'Unknown model: huge' });
  });

  it("keeps each target's last failure until a download of that target starts", async () => {
    const tracker = new DownloadTracker();
    await settle();
    tracker.downloadModel('Small');
    b.emit('whisper_download', { status: 'error', model: 'Small', progress: 0, error: 'Download failed: HTTP error: 404 Not Found' });
    b.emit('whisper_cli_download', { status: 'error', progress: 0, error: 'Download failed: Archive checksum mismatch' });
    // An error event without a text still reads as a failure.
    b.emit('whisper_cli_download', { status: 'error', progress: 0 });
    expect(tracker.getState().failed).toEqual({ cli: 'Download failed', model: { name: 'Small', error: 'Download failed: HTTP error: 404 Not Found' } });
    failModel('Download failed: HTTP error: 404 Not Found');
    await settle();
    expect(tracker.getState().failed.model).toEqual({ name: 'Small', error: 'Download failed: HTTP error: 404 Not Found' });

    // A download started elsewhere (its "started" event) or here clears only its own target.
    b.emit('whisper_cli_download', { status: 'started', progress: 0 });
    expect(tracker.getState().failed).toEqual({ cli: null, model: { name: 'Small', error: 'Download failed: HTTP error: 404 Not Found' } });
    tracker.downloadModel('Tiny');
    expect(tracker.getState().failed).toEqual({ cli: null, model: null });
  });

  it('takes up a download that an earlier page load started', async () => {
    const tracker = new DownloadTracker();
    await settle();
    b.emit('whisper_download', { status: 'progress', model: 'Medium', progress: 7 });
    expect(tracker.getState().model).toEqual({ name: 'Medium', progress: 7 });
  });

  it('follows the recogniser download to its end', async () => {
    const tracker = new DownloadTracker();
    await settle();
    expect(tracker.downloadCli()).toBe(true);
    expect(tracker.downloadCli()).toBe(false);
    expect(b.callsOf('download_whisper_cli')).toHaveLength(1);
    b.emit('whisper_cli_download', { status: 'progress', progress: 55, downloaded: 55, total: 100 });
    expect(tracker.getState().cli).toEqual({ running: true, progress: 55 });
    b.emit('whisper_cli_download', { status: 'completed', progress: 100 });
    expect(tracker.getState().cli).toEqual({ running: false, progress: 0 });
    b.fail('download_whisper_cli', 'Archive checksum mismatch');
    tracker.downloadCli();
    await settle();
    expect(tracker.getState().cli.running).toBe(false);
    expect(logStore.getLogs().at(-1)).toMatchObject({ message: 'Failed to download CLI', data: 'Archive checksum mismatch' });
  });
});

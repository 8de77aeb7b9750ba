// The recogniser and model downloads of this page. One tracker per page, subscribed once to the
// download events for the page's whole life, keeps each running download and its progress, so
// that the speech-model section shown again during a download shows its bar and offers no second
// download of the same target: two downloads into one temporary file would damage it. It also
// keeps the failure text of each target's last download, so the section can say why a download
// ended without its file.
import { callCommand, listenEvent } from '../../lib/bridge';
import type { DownloadEvent, ModelDownloadEvent } from '../../lib/types';
import { downloadLog } from '../logs/log-store';

export interface DownloadState {
  cli: { running: boolean; progress: number };
  // `name` is the display name of the model being downloaded ("Base"), or null.
  model: { name: string | null; progress: number };
  // The failure of each target's last download, until the next download of it starts.
  failed: { cli: string | null; model: { name: string; error: string } | null };
}

export type DownloadNotice =
  | { target: 'cli'; payload: DownloadEvent }
  | { target: 'model'; payload: ModelDownloadEvent };

type Listen = typeof listenEvent;

const IDLE: DownloadState = {
  cli: { running: false, progress: 0 },
  model: { name: null, progress: 0 },
  failed: { cli: null, model: null },
};

// The failure text of a rejected call or an error event without one.
function failureText(error: unknown): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return 'Download failed';
}

export class DownloadTracker {
  private state: DownloadState = IDLE;
  private readonly changeListeners = new Set<() => void>();
  private readonly noticeListeners = new Set<(notice: DownloadNotice) => void>();

  constructor(listen: Listen = listenEvent) {
    const failed = (error: unknown) => downloadLog.error('Failed to listen to download events', error);
    try {
      listen('whisper_cli_download', ({ payload }) => this.onCli(payload)).catch(failed);
      listen('whisper_download', ({ payload }) => this.onModel(payload)).catch(failed);
    } catch (error) {
      failed(error);
    }
  }

  // For useSyncExternalStore: the current state (a new object after every change) and its
  // change listeners.
  getState = (): DownloadState => this.state;
  subscribe = (listener: () => void): (() => void) => {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  };

  // Listeners called after each download event has been applied to the state.
  onNotice(listener: (notice: DownloadNotice) => void): () => void {
    this.noticeListeners.add(listener);
    return () => this.noticeListeners.delete(listener);
  }

  // Starts the recogniser download unless one is running. False when nothing was started.
  downloadCli(): boolean {
    if (this.state.cli.running) return false;
    downloadLog.info('Starting Whisper CLI download...');
    this.setFailed({ cli: null });
    this.setCli({ running: true, progress: 0 });
    callCommand('download_whisper_cli').catch((error) => {
      downloadLog.error('Failed to download CLI', error);
      this.setFailed({ cli: failureText(error) });
      this.setCli({ running: false, progress: 0 });
    });
    return true;
  }

  // Starts the download of the model shown as `name` unless a model download is running.
  downloadModel(name: string): boolean {
    if (this.state.model.name !== null) return false;
    downloadLog.info(`Starting model download: ${name}`);
    this.setFailed({ model: null });
    this.setModel({ name, progress: 0 });
    callCommand('download_whisper_model', { modelName: name.toLowerCase() }).catch((error) => {
      downloadLog.error(`Failed to download model: ${name}`, error);
      if (this.state.model.name === name || this.state.model.name === null) {
        this.setFailed({ model: { name, error: failureText(error) } });
      }
      if (this.state.model.name === name) this.setModel({ name: null, progress: 0 });
    });
    return true;
  }

  private onCli(payload: DownloadEvent) {
    downloadLog.debug('CLI download event', payload);
    switch (payload.status) {
      case 'started':
        downloadLog.info('Whisper CLI download started');
        this.setFailed({ cli: null });
        this.setCli({ running: true, progress: 0 });
        break;
      case 'progress':
        this.setCli({ running: true, progress: payload.progress });
        break;
      case 'completed':
        downloadLog.info('Whisper CLI download completed');
        this.setCli({ running: false, progress: 0 });
        break;
      case 'error':
        downloadLog.error('Whisper CLI download failed', payload.error);
        this.setFailed({ cli: failureText(payload.error) });
        this.setCli({ running: false, progress: 0 });
        break;
    }
    this.notify({ target: 'cli', payload });
  }

  private onModel(payload: ModelDownloadEvent) {
    downloadLog.debug('Model download event', payload);
    switch (payload.status) {
      case 'started':
        downloadLog.info(`Model download started: ${payload.model}`);
        this.setFailed({ model: null });
        this.setModel({ name: this.state.model.name ?? payload.model, progress: 0 });
        break;
      case 'progress':
        // A download this page did not start (the page was loaded again meanwhile) is taken up.
        this.setModel({ name: this.state.model.name ?? payload.model, progress: payload.progress });
        break;
      case 'completed':
        downloadLog.info(`Model download completed: ${payload.model}`);
        this.setModel({ name: null, progress: 0 });
        break;
      case 'error':
        downloadLog.error(`Model download failed: ${payload.model}`, payload.error);
        this.setFailed({ model: { name: payload.model, error: failureText(payload.error) } });
        this.setModel({ name: null, progress: 0 });
        break;
    }
    this.notify({ target: 'model', payload });
  }

  private setCli(cli: DownloadState['cli']) {
    this.state = { ...this.state, cli };
    this.changeListeners.forEach((listener) => listener());
  }

  private setModel(model: DownloadState['model']) {
    this.state = { ...this.state, model };
    this.changeListeners.forEach((listener) => listener());
  }

  private setFailed(failed: Partial<DownloadState['failed']>) {
    this.state = { ...this.state, failed: { ...this.state.failed, ...failed } };
    this.changeListeners.forEach((listener) => listener());
  }

  private notify(notice: DownloadNotice) {
    this.noticeListeners.forEach((listener) => listener(notice));
  }
}

let shared: { bridge: unknown; tracker: DownloadTracker } | null = null;

// The page's tracker, made on first use. The page's bridge never changes, so this is one tracker
// for the page's life; a test that installs a new bridge gets a new tracker with it.
export function pageDownloadTracker(): DownloadTracker {
  const bridge = window.__TALVEX_IPC__;
  if (!shared || shared.bridge !== bridge) shared = { bridge, tracker: new DownloadTracker() };
  return shared.tracker;
}

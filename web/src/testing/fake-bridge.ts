// A stand-in for the shell's window.__TALVEX_IPC__ that runs in Vitest and, bundled as a script,
// in mock-mode browser tests. Commands are answered by handlers set with `on`; every call is
// recorded; events reach the listeners that the page registered through plugin:event|listen.
import type { TalvexIpc } from '../lib/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface Listener {
  event: string;
  handler: number;
}

export class FakeBridge implements TalvexIpc {
  readonly label: string;
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly callbacks = new Map<number, { fn: (data: unknown) => void; once: boolean }>();
  private readonly listeners = new Map<number, Listener>();
  private nextCallback = 1;
  private nextEventId = 1;

  constructor(label = 'main') {
    this.label = label;
  }

  // Answers `cmd` with what `handler` returns (a value, a promise, or a thrown text).
  on(cmd: string, handler: CommandHandler | unknown): this {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as CommandHandler) : () => handler);
    return this;
  }

  // Makes `cmd` fail with `error`.
  fail(cmd: string, error: string): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  invoke(cmd: string, args: unknown = {}): Promise<unknown> {
    const record = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args: record });
    const handler = this.handlers.get(cmd);
    if (!handler && cmd === 'plugin:event|listen') {
      const id = this.nextEventId++;
      this.listeners.set(id, { event: String(record.event), handler: Number(record.handler) });
      return Promise.resolve(id);
    }
    if (!handler && cmd === 'plugin:event|unlisten') {
      this.listeners.delete(Number(record.eventId));
      return Promise.resolve(null);
    }
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(record)).then((value) => (value === undefined ? null : value));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  transformCallback(fn: (data: unknown) => void, once = false): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, { fn, once });
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  __dispatch(id: number, data: unknown): void {
    const callback = this.callbacks.get(id);
    if (!callback) return;
    if (callback.once) this.callbacks.delete(id);
    callback.fn(data);
  }

  // Delivers an event to every listener of that name, as the shell does.
  emit(event: string, payload: unknown = null): void {
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event === event) this.__dispatch(listener.handler, { event, id, payload });
    }
  }

  listenerCount(event?: string): number {
    return [...this.listeners.values()].filter((l) => event === undefined || l.event === event).length;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // Makes this object the page's bridge.
  install(): this {
    window.__TALVEX_IPC__ = this;
    return this;
  }
}

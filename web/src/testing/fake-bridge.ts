// A stand-in for the shell's window.__TALVEX_IPC__ that runs in Vitest and, bundled as a script,
// in mock-mode browser tests. Commands are answered by handlers set with `on`; every call is
// recorded; events reach the listeners that the page registered through plugin:event|listen.
// Handlers and answers are typed by the page's command map, so a fake cannot answer a command
// with a record the shell never sends, nor read arguments the page does not pass.
import type { CommandArgs, CommandName, CommandResult, EventMap, EventName, TalvexIpc } from '../lib/bridge';

// What a handler may give back for `C`: its answer, or a promise of it. A command whose answer
// may be null may also be handled by a function that returns nothing: the shell answers null.
type Answer<C extends CommandName> = null extends CommandResult<C> ? CommandResult<C> | void : CommandResult<C>;
type HandlerResult<C extends CommandName> = Answer<C> | Promise<Answer<C>>;

export type CommandHandler<C extends CommandName> = (args: CommandArgs<C>) => HandlerResult<C>;

// An event without a payload is emitted by its name alone.
type EmitPayload<E extends EventName> = EventMap[E] extends null ? [payload?: null] : [payload: EventMap[E]];
type AnyHandler = (args: Record<string, unknown>) => unknown;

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
  private readonly handlers = new Map<string, AnyHandler>();
  private readonly callbacks = new Map<number, { fn: (data: unknown) => void; once: boolean }>();
  private readonly listeners = new Map<number, Listener>();
  private nextCallback = 1;
  private nextEventId = 1;

  constructor(label = 'main') {
    this.label = label;
  }

  // Answers `cmd` with what `handler` returns (a value, a promise, or a thrown text), or with
  // `answer` itself.
  on<C extends CommandName>(cmd: C, handler: CommandHandler<C>): this;
  on<C extends CommandName>(cmd: C, answer: CommandResult<C>): this;
  on<C extends CommandName>(cmd: C, handler: CommandHandler<C> | CommandResult<C>): this {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as AnyHandler) : () => handler);
    return this;
  }

  // Makes `cmd` fail with `error`.
  fail(cmd: CommandName, error: string): this {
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
  emit<E extends EventName>(event: E, ...rest: EmitPayload<E>): void {
    const payload = rest[0] ?? null;
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event === event) this.__dispatch(listener.handler, { event, id, payload });
    }
  }

  listenerCount(event?: string): number {
    return [...this.listeners.values()].filter((l) => event === undefined || l.event === event).length;
  }

  // The arguments of every call of `cmd`, oldest first.
  callsOf<C extends CommandName>(cmd: C): CommandArgs<C>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args as CommandArgs<C>);
  }

  // Makes this object the page's bridge.
  install(): this {
    window.__TALVEX_IPC__ = this;
    return this;
  }
}

// The page's own log: the page's notable steps and the back end's log lines, held in memory
// (newest 1000), mirrored to the console, filtered and exported by the log viewer. Secrets in a
// message or its data are replaced before the entry is made (redact.ts).
import { redactData, redactText } from './redact';

export type LogSource = 'frontend' | 'backend';

export interface LogEntry {
  id: string;
  timestamp: Date;
  level: string;
  source: LogSource;
  category: string;
  message: string;
  data?: unknown;
}

export interface LogFilter {
  level?: string;
  source?: string;
  category?: string;
  search?: string;
}

export type LogListener = (entry: LogEntry) => void;

function compactJson(data: unknown): string {
  try {
    return JSON.stringify(data) ?? String(data);
  } catch {
    return String(data);
  }
}

function mirror(entry: LogEntry): void {
  const prefix = `[${entry.source.toUpperCase()}][${entry.category}]`;
  const args: unknown[] = [prefix, entry.message];
  if (entry.data !== undefined) args.push(entry.data);
  switch (entry.level) {
    case 'error':
      console.error(...args);
      break;
    case 'warn':
      console.warn(...args);
      break;
    case 'debug':
      console.debug(...args);
      break;
    default:
      console.log(...args);
  }
}

function exportLine(entry: LogEntry): string {
  const level = entry.level.toUpperCase().padEnd(5, ' ');
  const source = entry.source.toUpperCase().padEnd(8, ' ');
  let line = `[${entry.timestamp.toISOString()}] [${level}] [${source}] [${entry.category}] ${entry.message}`;
  if (entry.data) line += ` | ${compactJson(entry.data)}`;
  return line;
}

export class LogStore {
  private logs: LogEntry[] = [];
  private readonly listeners = new Set<LogListener>();
  private idCounter = 0;

  constructor(readonly maxLogs = 1000) {}

  addLog(level: string, source: LogSource, category: string, message: string, data?: unknown): LogEntry {
    const now = new Date();
    const entry: LogEntry = {
      id: `${now.getTime()}-${this.idCounter++}`,
      timestamp: now,
      level,
      source,
      category,
      message: redactText(message),
    };
    if (data !== undefined) entry.data = redactData(data);
    this.logs.push(entry);
    while (this.logs.length > this.maxLogs) this.logs.shift();
    for (const listener of [...this.listeners]) listener(entry);
    mirror(entry);
    return entry;
  }

  debug(category: string, message: string, data?: unknown) {
    return this.addLog('debug', 'frontend', category, message, data);
  }
  info(category: string, message: string, data?: unknown) {
    return this.addLog('info', 'frontend', category, message, data);
  }
  warn(category: string, message: string, data?: unknown) {
    return this.addLog('warn', 'frontend', category, message, data);
  }
  error(category: string, message: string, data?: unknown) {
    return this.addLog('error', 'frontend', category, message, data);
  }

  addBackendLog(level: string, category: string, message: string, data?: unknown) {
    return this.addLog(level, 'backend', category, message, data);
  }

  getLogs(): LogEntry[] {
    return [...this.logs];
  }

  getFilteredLogs(filter: LogFilter): LogEntry[] {
    const search = filter.search ? filter.search.toLowerCase() : '';
    return this.logs.filter((entry) => {
      if (filter.level && filter.level !== 'all' && filter.level !== entry.level) return false;
      if (filter.source && filter.source !== 'all' && filter.source !== entry.source) return false;
      if (filter.category && filter.category !== entry.category) return false;
      if (search) {
        return (
          entry.message.toLowerCase().includes(search) ||
          entry.category.toLowerCase().includes(search) ||
          (entry.data !== undefined && compactJson(entry.data).toLowerCase().includes(search))
        );
      }
      return true;
    });
  }

  getCategories(): string[] {
    return [...new Set(this.logs.map((e) => e.category))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }

  subscribe(listener: LogListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  clear(): void {
    this.logs = [];
    const marker: LogEntry = {
      id: 'clear',
      timestamp: new Date(),
      level: 'info',
      source: 'frontend',
      category: 'Logger',
      message: 'Logs cleared',
    };
    for (const listener of [...this.listeners]) listener(marker);
  }

  exportAsText(entries?: LogEntry[]): string {
    return (entries ?? this.logs).map(exportLine).join('\n');
  }
}

export class CategoryLogger {
  constructor(
    private readonly store: LogStore,
    readonly category: string,
  ) {}
  debug(message: string, data?: unknown) {
    return this.store.debug(this.category, message, data);
  }
  info(message: string, data?: unknown) {
    return this.store.info(this.category, message, data);
  }
  warn(message: string, data?: unknown) {
    return this.store.warn(this.category, message, data);
  }
  error(message: string, data?: unknown) {
    return this.store.error(this.category, message, data);
  }
}

// The store of this page and its five category loggers.
export const logStore = new LogStore();
export const appLog = new CategoryLogger(logStore, 'App');
export const recordingLog = new CategoryLogger(logStore, 'Recording');
export const hotkeyLog = new CategoryLogger(logStore, 'Hotkey');
export const whisperLog = new CategoryLogger(logStore, 'Whisper');
export const downloadLog = new CategoryLogger(logStore, 'Download');

// Hands one backend_log payload to the store: `data` is parsed as JSON when it is a non-empty
// text; text that is not JSON is kept as it is.
export function intakeBackendLog(
  store: LogStore,
  payload: { level: string; category: string; message: string; data?: string | null },
): LogEntry {
  let data: unknown;
  if (typeof payload.data === 'string' && payload.data !== '') {
    try {
      data = JSON.parse(payload.data);
    } catch {
      data = payload.data;
    }
  }
  return store.addBackendLog(payload.level, payload.category, payload.message, data);
}

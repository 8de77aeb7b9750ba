// The log viewer, the "logs" section of the settings: the entries of the page's log store, live
// as they arrive, narrowed by level, source, category and a search text, copied, downloaded or
// cleared. It takes no properties; `store` is there for tests.
import { useEffect, useRef, useState } from 'react';
import {
  AlertTriangleIcon,
  BugIcon,
  CopyIcon,
  FileTextIcon,
  FilterIcon,
  SearchIcon,
  TrashIcon,
} from '../../components/action-icons';
import { AlertCircleIcon, CheckCircleIcon, DownloadIcon, InfoIcon, XIcon } from '../../components/icons';
import { formatLogTime, formatUtcFileStamp } from '../../lib/format';
import { logStore, type LogEntry, type LogFilter, type LogStore } from './log-store';
import './logs.css';

export const COPIED_MS = 2000;

const LEVELS = [
  ['all', 'All Levels'],
  ['error', 'Errors'],
  ['warn', 'Warnings'],
  ['info', 'Info'],
  ['debug', 'Debug'],
] as const;
const SOURCES = [
  ['all', 'All Sources'],
  ['frontend', 'Frontend'],
  ['backend', 'Backend'],
] as const;

// The data after a message: compact JSON for objects and lists, the text form otherwise.
export function dataText(data: unknown): string | null {
  if (data === undefined || data === null) return null;
  if (typeof data === 'object') {
    try {
      return JSON.stringify(data);
    } catch {
      return String(data);
    }
  }
  return String(data);
}

// Hands a generated text to the web view's download handling as a plain-text file.
export function downloadText(text: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The web view reads the address after this task; let it go a little later.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function LevelTile({ level }: { level: string }) {
  const [Icon, kind] =
    level === 'error'
      ? [AlertCircleIcon, 'error']
      : level === 'warn'
        ? [AlertTriangleIcon, 'warn']
        : level === 'debug'
          ? [BugIcon, 'debug']
          : [InfoIcon, 'info'];
  return (
    <span className={`log-level-tile ${kind}`} title={level}>
      <Icon size={12} />
    </span>
  );
}

function LogRow({ entry }: { entry: LogEntry }) {
  const data = dataText(entry.data);
  const source = entry.source.slice(0, 2).toUpperCase();
  return (
    <div className={`log-row level-${entry.level}`} data-entry-id={entry.id}>
      <LevelTile level={entry.level} />
      <span className="log-time">{formatLogTime(entry.timestamp)}</span>
      <span className={`log-source ${entry.source}`} title={entry.source}>
        {source}
      </span>
      <span className="log-category">[{entry.category}]</span>
      <span className="log-message">
        {entry.message}
        {data !== null && <span className="log-data"> {data}</span>}
      </span>
    </div>
  );
}

export function LogsSection({ store = logStore }: { store?: LogStore }) {
  const [held, setHeld] = useState<LogEntry[]>(() => store.getLogs());
  const [level, setLevel] = useState('all');
  const [source, setSource] = useState('all');
  const [category, setCategory] = useState('all');
  const [search, setSearch] = useState('');
  const [autoScroll, setAutoScroll] = useState(true);
  const [copied, setCopied] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const pane = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setHeld(store.getLogs());
    const unsubscribe = store.subscribe((entry) => {
      // The marker of a clear is not an entry: it says that the store is empty now.
      if (entry.id === 'clear') {
        setHeld([]);
        return;
      }
      setHeld((list) => {
        const next = [...list, entry];
        // The list holds as many entries as the store does (1000 for the page's store).
        return next.length > store.maxLogs ? next.slice(next.length - store.maxLogs) : next;
      });
    });
    return () => {
      unsubscribe();
      clearTimeout(copiedTimer.current);
    };
  }, [store]);

  // While following, the newest shown entry stays in view: also after the filters or the search
  // change, so that clearing a search does not leave the pane at the oldest entries.
  useEffect(() => {
    if (autoScroll && pane.current) pane.current.scrollTop = pane.current.scrollHeight;
  }, [held, autoScroll, level, source, category, search]);

  // The pane's height follows the window; a pane that grew or shrank while following is put back
  // at its end.
  const following = useRef(autoScroll);
  following.current = autoScroll;
  useEffect(() => {
    const element = pane.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (following.current) element.scrollTop = element.scrollHeight;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const filter: LogFilter = { level, source };
  if (category !== 'all') filter.category = category;
  if (search !== '') filter.search = search;
  const shown = store.getFilteredLogs(filter);
  const categories = store.getCategories();
  // A chosen category whose entries were cleared stays choosable, so the drop-down shows the
  // filter that is in force.
  if (category !== 'all' && !categories.includes(category)) categories.push(category);

  const copy = () => {
    const text = store.exportAsText(shown);
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          clearTimeout(copiedTimer.current);
          setCopied(true);
          copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
        },
        () => {},
      );
  };

  const download = () => {
    const name = `talvex-logs-${formatUtcFileStamp(new Date())}.txt`;
    downloadText(store.exportAsText(shown), name);
    setSaved(name);
  };

  const clear = () => {
    store.clear();
    setHeld([]);
  };

  return (
    <div className="logs-section">
      <h2 className="section-title">Logs</h2>
      <p className="section-subtitle">View application logs for debugging</p>

      <div className="logs-filters" role="toolbar" aria-label="Log filters">
        <label className="logs-search">
          <SearchIcon className="logs-search-icon" />
          <input
            type="text"
            placeholder="Search logs..."
            aria-label="Search logs"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          {search !== '' && (
            <button className="logs-search-clear" aria-label="Clear search" onClick={() => setSearch('')}>
              <XIcon size={14} />
            </button>
          )}
        </label>
        <FilterIcon className="logs-funnel" />
        <select aria-label="Level" value={level} onChange={(event) => setLevel(event.target.value)}>
          {LEVELS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label="Source" value={source} onChange={(event) => setSource(event.target.value)}>
          {SOURCES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        <select aria-label="Category" value={category} onChange={(event) => setCategory(event.target.value)}>
          <option value="all">All Categories</option>
          {categories.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <span className="logs-spacer" />
        <label className="logs-autoscroll">
          <input type="checkbox" checked={autoScroll} onChange={(event) => setAutoScroll(event.target.checked)} />
          Auto-scroll
        </label>
        <button className="logs-button" title="Copy logs to clipboard" onClick={copy}>
          {copied ? (
            <>
              <CheckCircleIcon className="logs-copied-icon" /> Copied!
            </>
          ) : (
            <>
              <CopyIcon /> Copy
            </>
          )}
        </button>
        <button className="logs-button" title="Download logs" onClick={download}>
          <DownloadIcon /> Download
        </button>
        <button className="logs-button danger" title="Clear all logs" onClick={clear}>
          <TrashIcon /> Clear
        </button>
      </div>

      <div className="logs-counter-row">
        <p className="logs-counter">
          Showing {shown.length} of {held.length} logs
        </p>
        {saved !== null && (
          // The web view saves what the page hands it in the user's downloads folder.
          <p className="logs-saved" role="status">
            Saved to your Downloads folder as <span className="mono">{saved}</span>
          </p>
        )}
      </div>

      <div className="logs-pane mono" ref={pane} role="log" aria-label="Log entries">
        {shown.length === 0 ? (
          <div className="logs-empty">
            <FileTextIcon size={48} />
            <p>No logs to display</p>
            {search !== '' && <p className="logs-empty-hint">Try adjusting your search or filters</p>}
          </div>
        ) : (
          shown.map((entry) => <LogRow key={entry.id} entry={entry} />)
        )}
      </div>

      <p className="logs-tip">
        <strong>Tip:</strong> Copy logs and paste them when reporting issues. Logs include timestamps, sources
        (frontend/backend), and detailed error messages.
      </p>
    </div>
  );
}

// The name the settings view mounts.
export const LogViewer = LogsSection;

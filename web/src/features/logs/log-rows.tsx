// One entry of the log viewer, and the tile that shows its level.
import { AlertTriangleIcon, BugIcon } from '../../components/action-icons';
import { AlertCircleIcon, InfoIcon } from '../../components/icons';
import { formatLogTime } from '../../lib/format';
import type { LogEntry } from './log-store';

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

export function LogRow({ entry }: { entry: LogEntry }) {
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

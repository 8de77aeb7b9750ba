// The log viewer's toolbar: the search, the level, source and category filters, the following
// of the newest entry, and the copy, download and clear buttons.
import { CopyIcon, FilterIcon, SearchIcon, TrashIcon } from '../../components/action-icons';
import { CheckCircleIcon, DownloadIcon, XIcon } from '../../components/icons';
import type { useLogView } from './use-log-view';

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

function FilterSelect({ label, value, options, onChange }: {
  label: string;
  value: string;
  options: ReadonlyArray<readonly [value: string, label: string]>;
  onChange: (value: string) => void;
}) {
  return (
    <select aria-label={label} value={value} onChange={(event) => onChange(event.target.value)}>
      {options.map(([option, text]) => (
        <option key={option} value={option}>
          {text}
        </option>
      ))}
    </select>
  );
}

export type LogsToolbarProps = ReturnType<typeof useLogView>['toolbar'];

export function LogsToolbar({ filters: f, categories, autoScroll, onAutoScrollChange, copied, ...actions }: LogsToolbarProps) {
  return (
    <div className="logs-filters" role="toolbar" aria-label="Log filters">
      <label className="logs-search">
        <SearchIcon className="logs-search-icon" />
        <input
          type="text"
          placeholder="Search logs..."
          aria-label="Search logs"
          value={f.search}
          onChange={(event) => f.setSearch(event.target.value)}
        />
        {f.search !== '' && (
          <button className="logs-search-clear" aria-label="Clear search" onClick={() => f.setSearch('')}>
            <XIcon size={14} />
          </button>
        )}
      </label>
      <FilterIcon className="logs-funnel" />
      <FilterSelect label="Level" value={f.level} options={LEVELS} onChange={f.setLevel} />
      <FilterSelect label="Source" value={f.source} options={SOURCES} onChange={f.setSource} />
      <select aria-label="Category" value={f.category} onChange={(event) => f.setCategory(event.target.value)}>
        <option value="all">All Categories</option>
        {categories.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
      <span className="logs-spacer" />
      <label className="logs-autoscroll">
        <input type="checkbox" checked={autoScroll} onChange={(event) => onAutoScrollChange(event.target.checked)} />
        Auto-scroll
      </label>
      <button className="logs-button" title="Copy logs to clipboard" onClick={actions.onCopy}>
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
      <button className="logs-button" title="Download logs" onClick={actions.onDownload}>
        <DownloadIcon /> Download
      </button>
      <button className="logs-button danger" title="Clear all logs" onClick={actions.onClear}>
        <TrashIcon /> Clear
      </button>
    </div>
  );
}

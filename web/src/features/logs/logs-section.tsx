// The log viewer, the "logs" section of the settings: the entries of the page's log store, live
// as they arrive, narrowed by level, source, category and a search text, copied, downloaded or
// cleared. It takes no properties; `store` is there for tests.
import { FileTextIcon } from '../../components/action-icons';
import { LogRow } from './log-rows';
import { logStore, type LogStore } from './log-store';
import { LogsToolbar } from './logs-toolbar';
import { useLogView } from './use-log-view';
import './logs.css';

export function LogsSection({ store = logStore }: { store?: LogStore }) {
  const view = useLogView(store);
  const { shown, saved } = view;
  return (
    <div className="logs-section">
      <h2 className="section-title">Logs</h2>
      <p className="section-subtitle">View application logs for debugging</p>

      <LogsToolbar {...view.toolbar} />

      <div className="logs-counter-row">
        <p className="logs-counter">
          Showing {shown.length} of {view.held.length} logs
        </p>
        {saved !== null && (
          // The web view saves what the page hands it in the user's downloads folder.
          <p className="logs-saved" role="status">
            Saved to your Downloads folder as <span className="mono">{saved}</span>
          </p>
        )}
      </div>

      <div className="logs-pane mono" ref={view.pane} role="log" aria-label="Log entries">
        {shown.length === 0 ? (
          <div className="logs-empty">
            <FileTextIcon size={48} />
            <p>No logs to display</p>
            {view.search !== '' && <p className="logs-empty-hint">Try adjusting your search or filters</p>}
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

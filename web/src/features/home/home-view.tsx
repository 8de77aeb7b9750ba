// The home tab: the greeting with the statistics fold-out, and the activity history, loaded page
// by page as the shell's content area is scrolled, with the row actions (./use-row-actions).
import { useEffect, useRef, useState } from 'react';
import type { RecentTranscription, User } from '../../lib/types';
import { useEvent } from '../../lib/use-event';
import { LoaderIcon } from '../../components/action-icons';
import { MicIcon } from '../../components/icons';
import { Toast } from '../../components/toast';
import { groupHistory, nearEnd } from './history';
import { HistoryRow } from './history-row';
import { StatisticsButton, StatisticsPanel } from './statistics-panel';
import { greetingName } from './statistics';
import { useHistoryPager } from './use-history-pager';
import { useLatestStats } from './use-latest-stats';
import { useRowActions } from './use-row-actions';
import { WeekGroup } from './week-group';
import './home.css';

export const RELOAD_DELAY_MS = 200;

export interface HomeViewProps {
  user: User | null;
  // Told when a retry of a row begins (true) and ends (false).
  onRetryChange?: (running: boolean) => void;
}

export function HomeView({ user, onRetryChange }: HomeViewProps) {
  const rootRef = useRef<HTMLDivElement>(null);
  const { state: history, stateRef, load, update } = useHistoryPager();
  const [stats, loadStats] = useLatestStats();
  const [panelOpen, setPanelOpen] = useState(false);
  const [feedbackRow, setFeedbackRow] = useState<number | null>(null);
  const [expandedWeeks, setExpandedWeeks] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    load('reload');
    loadStats();
  }, [load, loadStats]);
  const actions = useRowActions({ pager: stateRef, update, reloadStats: loadStats, onRetryChange });

  const reloadTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = reloadTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);
  useEvent('recording_event', ({ payload }) => {
    if (payload?.event_type !== 'completed') return;
    const timer = setTimeout(() => {
      reloadTimers.current.delete(timer);
      load('reload');
      loadStats();
    }, RELOAD_DELAY_MS);
    reloadTimers.current.add(timer);
  });

  // The view scrolls inside the shell's content area; pages are asked for from its scrolling only.
  useEffect(() => {
    const area = rootRef.current?.closest('.content');
    if (!area) return;
    const onScroll = () => {
      if (nearEnd(area)) load('next');
    };
    area.addEventListener('scroll', onScroll, { passive: true });
    return () => area.removeEventListener('scroll', onScroll);
  }, [load]);

  const toggleWeek = (key: string) =>
    setExpandedWeeks((keys) => {
      const next = new Set(keys);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const rowOf = (row: RecentTranscription, showDay = false) => (
    <HistoryRow
      key={row.id}
      row={row}
      showDay={showDay}
      copied={actions.copiedRow === row.id}
      menuOpen={actions.menuRow === row.id}
      feedbackOpen={feedbackRow === row.id}
      retrying={actions.retrying.has(row.id)}
      onCopy={() => actions.copy(row)}
      onToggleFeedback={() => setFeedbackRow((open) => (open === row.id ? null : row.id))}
      // The choice is not recorded anywhere: the popover only closes.
      onFeedback={() => setFeedbackRow(null)}
      onToggleMenu={() => actions.toggleMenu(row.id)}
      onRetry={() => (row.has_audio ? actions.retry(row) : actions.pasteAgain(row))}
      onDownload={() => actions.download(row)}
      onDelete={() => actions.remove(row)}
    />
  );

  const groups = groupHistory(history.rows, new Date());

  return (
    <div className="home-view" ref={rootRef}>
      <div className="home-heading">
        <h1>Welcome back, {greetingName(user)}</h1>
        {stats && <StatisticsButton stats={stats} open={panelOpen} onToggle={() => setPanelOpen((open) => !open)} />}
      </div>
      {panelOpen && stats && <StatisticsPanel stats={stats} onClose={() => setPanelOpen(false)} />}

      <section className="history" aria-label="Activity History">
        <h2 className="history-heading">Activity History</h2>
        {history.rows.length === 0 && !history.loading ? (
          <div className="history-empty">
            <MicIcon size={40} />
            <h3>No transcriptions yet</h3>
            <p>
              Press <kbd className="keycap mono">Ctrl+Space</kbd> to start recording
            </p>
          </div>
        ) : (
          groups.map((group) =>
            group.isWeekGroup ? (
              <WeekGroup
                key={group.key}
                group={group}
                expanded={expandedWeeks.has(group.key)}
                onToggle={() => toggleWeek(group.key)}
              >
                {group.items.map((row) => rowOf(row, true))}
              </WeekGroup>
            ) : (
              <div className="day-group" key={group.key} role="group" aria-label={group.key}>
                <h3 className="day-heading">{group.key}</h3>
                {group.items.map((row) => rowOf(row))}
              </div>
            ),
          )
        )}
        {history.loading && (
          <div className="history-loading" role="status">
            <LoaderIcon className="animate-spin" /> Loading more...
          </div>
        )}
        {!history.hasMore && history.rows.length > 0 && <p className="history-end">— End of history —</p>}
      </section>
      {actions.toast && <Toast toast={actions.toast} />}
    </div>
  );
}

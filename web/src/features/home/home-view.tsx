// The home tab: the greeting with the statistics fold-out, and the activity history, loaded page
// by page as the shell's content area is scrolled, with the row actions.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { callCommand, errorText } from '../../lib/bridge';
import { formatNumber, weekRangeLabel } from '../../lib/format';
import type { RecentTranscription, TranscriptionStats, User } from '../../lib/types';
import { useEvent } from '../../lib/use-event';
import { CalendarIcon, ChevronRightIcon, ChevronUpIcon, LoaderIcon } from '../../components/action-icons';
import { MicIcon } from '../../components/icons';
import { Toast, type ToastMessage } from '../../components/toast';
import {
  INITIAL_PAGER,
  PAGE_SIZE,
  applyFailure,
  applyPage,
  beginLoad,
  groupHistory,
  nearEnd,
  recordingsLabel,
  removeRow,
  replaceText,
  roundedSeconds,
  type HistoryGroup,
  type PagerState,
} from './history';
import { HistoryRow } from './history-row';
import { StatisticsButton, StatisticsPanel } from './statistics-panel';
import { ZERO_STATS, greetingName } from './statistics';
import './home.css';

export const RELOAD_DELAY_MS = 200;
export const TOAST_MS = 3000;
export const COPIED_MS = 2000;

// The paged history, held in a reference as well as in state, so that the scroll handler and the
// answers of the page requests always judge the current state.
function useHistoryPager() {
  // The first reload starts as soon as the view is shown: the first drawing already says so.
  const initial: PagerState = { ...INITIAL_PAGER, loading: true };
  const stateRef = useRef<PagerState>(initial);
  const [state, setState] = useState<PagerState>(initial);
  const update = useCallback((change: (current: PagerState) => PagerState) => {
    stateRef.current = change(stateRef.current);
    setState(stateRef.current);
  }, []);
  const load = useCallback(
    (kind: 'reload' | 'next') => {
      const started = beginLoad(stateRef.current, kind);
      if (!started) return;
      update(() => started.state);
      const { request } = started;
      callCommand('get_recent_transcriptions', { limit: PAGE_SIZE, offset: request.offset }).then(
        (page) => update((current) => applyPage(current, request, page)),
        (error) => {
          console.error('Failed to load transcriptions', error);
          update((current) => applyFailure(current, request));
        },
      );
    },
    [update],
  );
  return { state, stateRef, load, update };
}

// A value that resets itself `ms` after it was last set; setting it again starts the time anew.
function useTimedValue<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const set = useCallback(
    (next: T) => {
      clearTimeout(timer.current);
      setValue(next);
      timer.current = setTimeout(() => setValue(null), ms);
    },
    [ms],
  );
  return [value, set];
}

export function HomeView({ user }: { user: User | null }) {
  const rootRef = useRef<HTMLDivElement>(null);
  const { state: history, stateRef, load, update } = useHistoryPager();
  const [stats, setStats] = useState<TranscriptionStats | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [copiedRow, setCopiedRow] = useTimedValue<number>(COPIED_MS);
  const [menuRow, setMenuRow] = useState<number | null>(null);
  const [feedbackRow, setFeedbackRow] = useState<number | null>(null);
  const [expandedWeeks, setExpandedWeeks] = useState<ReadonlySet<string>>(new Set());
  const [retrying, setRetrying] = useState<ReadonlySet<number>>(new Set());
  const [toast, showToast] = useTimedValue<ToastMessage>(TOAST_MS);

  // Only the answer of the latest statistics request is shown.
  const statsRequest = useRef(0);
  const loadStats = useCallback(() => {
    const request = ++statsRequest.current;
    callCommand('get_transcription_stats').then(
      (answer) => {
        if (request === statsRequest.current) setStats(answer);
      },
      (error) => {
        console.error('Failed to load stats', error);
        if (request === statsRequest.current) setStats({ ...ZERO_STATS });
      },
    );
  }, []);

  useEffect(() => {
    load('reload');
    loadStats();
  }, [load, loadStats]);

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

  useEffect(() => {
    if (menuRow === null) return;
    const onPointerDown = (event: MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest('[data-row-menu]')) setMenuRow(null);
    };
    document.addEventListener('mousedown', onPointerDown);
    return () => document.removeEventListener('mousedown', onPointerDown);
  }, [menuRow]);

  const closeMenuOf = (id: number) => setMenuRow((open) => (open === id ? null : open));
  const listed = (id: number) => stateRef.current.rows.some((row) => row.id === id);

  const copy = (row: RecentTranscription) => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(row.text))
      .then(
        () => setCopiedRow(row.id),
        (error) => console.error('Failed to copy', error),
      );
  };

  const retry = async (row: RecentTranscription) => {
    closeMenuOf(row.id);
    if (!listed(row.id)) return;
    setRetrying((ids) => new Set(ids).add(row.id));
    try {
      const text = await callCommand('retry_transcription', { id: row.id });
      update((current) => replaceText(current, row.id, text));
      await callCommand('paste_text', { text });
      showToast({ message: 'Re-transcribed and pasted!', type: 'success' });
    } catch (error) {
      console.error('Failed to retry transcription', error);
      showToast({ message: `Retry failed: ${errorText(error)}`, type: 'error' });
    } finally {
      setRetrying((ids) => {
        const rest = new Set(ids);
        rest.delete(row.id);
        return rest;
      });
    }
  };

  const pasteAgain = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      await callCommand('paste_text', { text: row.text });
      showToast({ message: 'Text pasted (no audio available for retry)', type: 'info' });
    } catch (error) {
      console.error('Failed to paste text', error);
      showToast({ message: 'Failed to paste text', type: 'error' });
    } finally {
      closeMenuOf(row.id);
    }
  };

  const downloadAudio = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      const destPath = await callCommand('plugin:dialog|save', {
        options: {
          defaultPath: `recording_${row.id}.wav`,
          filters: [{ name: 'Audio', extensions: ['wav'] }],
          title: 'Save Audio File',
        },
      });
      if (destPath) {
        await callCommand('save_audio_to_path', { id: row.id, destPath });
        showToast({ message: 'Audio saved successfully!', type: 'success' });
      }
    } catch (error) {
      console.error('Failed to save audio', error);
      showToast({ message: `Failed to save: ${errorText(error)}`, type: 'error' });
    } finally {
      closeMenuOf(row.id);
    }
  };

  const remove = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      await callCommand('delete_transcription', { id: row.id });
    } catch (error) {
      console.error('Failed to delete transcription', error);
      return;
    }
    update((current) => removeRow(current, row.id));
    closeMenuOf(row.id);
    loadStats();
  };

  const toggleWeek = (key: string) =>
    setExpandedWeeks((keys) => {
      const next = new Set(keys);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const rowOf = (row: RecentTranscription) => (
    <HistoryRow
      key={row.id}
      row={row}
      copied={copiedRow === row.id}
      menuOpen={menuRow === row.id}
      feedbackOpen={feedbackRow === row.id}
      retrying={retrying.has(row.id)}
      onCopy={() => copy(row)}
      onToggleFeedback={() => setFeedbackRow((open) => (open === row.id ? null : row.id))}
      // The choice is not recorded anywhere: the popover only closes.
      onFeedback={() => setFeedbackRow(null)}
      onToggleMenu={() => setMenuRow((open) => (open === row.id ? null : row.id))}
      onRetry={() => (row.has_audio ? retry(row) : pasteAgain(row))}
      onDownload={() => downloadAudio(row)}
      onDelete={() => remove(row)}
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
                {group.items.map(rowOf)}
              </WeekGroup>
            ) : (
              <div className="day-group" key={group.key} role="group" aria-label={group.key}>
                <h3 className="day-heading">{group.key}</h3>
                {group.items.map(rowOf)}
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
      {toast && <Toast toast={toast} />}
    </div>
  );
}

function WeekGroup({
  group,
  expanded,
  onToggle,
  children,
}: {
  group: HistoryGroup;
  expanded: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  const label = group.date ? weekRangeLabel(group.date) : group.key;
  return (
    <div className="week-group" role="group" aria-label={label} data-week-key={group.key}>
      <button className="week-header" aria-expanded={expanded} onClick={onToggle}>
        <CalendarIcon className="week-icon" />
        <span className="week-label">{label}</span>
        <span className="week-count">{recordingsLabel(group.items.length)}</span>
        <span className="week-totals">
          {formatNumber(group.totalWords)} words · {roundedSeconds(group.totalDuration)}s
        </span>
        {expanded ? <ChevronUpIcon /> : <ChevronRightIcon />}
      </button>
      {expanded && <div className="week-rows">{children}</div>}
    </div>
  );
}

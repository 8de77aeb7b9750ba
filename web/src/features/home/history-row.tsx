// One row of the activity history: its time, its text, and the copy, feedback and menu buttons
// that appear while the pointer is over it.
import {
  CheckIcon,
  CopyIcon,
  LoaderIcon,
  MessageIcon,
  ThumbsDownIcon,
  ThumbsUpIcon,
  TrashIcon,
} from '../../components/action-icons';
import { DownloadIcon, EllipsisIcon, RefreshIcon } from '../../components/icons';
import { useLayoutEffect, useRef, useState } from 'react';
import { formatShortDate, formatTime12, parseStoreDateTime } from '../../lib/format';
import type { RecentTranscription } from '../../lib/types';
import { roundedSeconds } from './history';

export interface HistoryRowProps {
  row: RecentTranscription;
  copied: boolean;
  menuOpen: boolean;
  feedbackOpen: boolean;
  retrying: boolean;
  // The row's day beside its time: in a folded week, whose heading names only the week.
  showDay?: boolean;
  onCopy: () => void;
  onToggleFeedback: () => void;
  onFeedback: (choice: 'up' | 'down') => void;
  onToggleMenu: () => void;
  onRetry: () => void;
  onDownload: () => void;
  onDelete: () => void;
}

// The time column: "09:05 AM", or the stored text when it cannot be read as a time.
export function rowTime(row: RecentTranscription): string {
  const date = parseStoreDateTime(row.created_at);
  return date ? formatTime12(date) : row.created_at;
}

// The box that clips what overflows `element`: its nearest scrolling or clipping ancestor, or
// the window.
function clippingBox(element: HTMLElement): { top: number; bottom: number } {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY !== 'visible') {
      const rect = node.getBoundingClientRect();
      return { top: Math.max(rect.top, 0), bottom: Math.min(rect.bottom, window.innerHeight) };
    }
  }
  return { top: 0, bottom: window.innerHeight };
}

// Opens the menu upward when it would be cut off below and there is more room above.
function useMenuDirection(menuOpen: boolean) {
  const menu = useRef<HTMLDivElement>(null);
  const [upward, setUpward] = useState(false);
  useLayoutEffect(() => {
    if (!menuOpen) {
      setUpward(false);
      return;
    }
    const element = menu.current;
    const anchor = element?.parentElement;
    if (!element || !anchor) return;
    const box = clippingBox(anchor);
    const button = anchor.getBoundingClientRect();
    const height = element.getBoundingClientRect().height;
    const below = box.bottom - button.bottom;
    const above = button.top - box.top;
    setUpward(below < height + 4 && above > below);
  }, [menuOpen]);
  return { menu, upward };
}

// The day column of a row in a week group: "Jan 5", or nothing when the time cannot be read.
export function rowDay(row: RecentTranscription): string | null {
  const date = parseStoreDateTime(row.created_at);
  return date ? formatShortDate(date) : null;
}

export function HistoryRow(props: HistoryRowProps) {
  const { row, copied, menuOpen, feedbackOpen, retrying, showDay } = props;
  const day = showDay ? rowDay(row) : null;
  const open = menuOpen || feedbackOpen;
  const { menu, upward } = useMenuDirection(menuOpen);
  return (
    <article
      className={`history-row${open ? ' active' : ''}${retrying ? ' retrying' : ''}`}
      aria-label={`Transcription at ${rowTime(row)}`}
      aria-busy={retrying || undefined}
    >
      <div className="row-meta">
        {day && <span className="row-day">{day}</span>}
        <time className="row-time">{rowTime(row)}</time>
        <span className="row-stats">
          {row.word_count}w · {roundedSeconds(row.duration_ms)}s
        </span>
        {retrying && (
          <span className="row-retrying" role="status">
            <LoaderIcon className="animate-spin" /> Transcribing...
          </span>
        )}
      </div>
      <p className="row-text">{row.text}</p>
      <div className="row-actions">
        <button
          className={`row-button${copied ? ' copied' : ''}`}
          title={copied ? 'Copied!' : 'Copy'}
          aria-label={copied ? 'Copied!' : 'Copy'}
          onClick={props.onCopy}
        >
          {copied ? <CheckIcon /> : <CopyIcon />}
        </button>
        <div className="row-popover-anchor">
          <button
            className="row-button"
            title="Send feedback"
            aria-label="Send feedback"
            aria-expanded={feedbackOpen}
            onClick={props.onToggleFeedback}
          >
            <MessageIcon />
          </button>
          {feedbackOpen && (
            <div className="row-feedback" role="group" aria-label="Feedback">
              <button className="row-button" aria-label="Good transcription" onClick={() => props.onFeedback('up')}>
                <ThumbsUpIcon />
              </button>
              <button className="row-button" aria-label="Bad transcription" onClick={() => props.onFeedback('down')}>
                <ThumbsDownIcon />
              </button>
            </div>
          )}
        </div>
        <div className="row-popover-anchor" data-row-menu>
          <button
            className="row-button"
            // The page's own tooltip, beside the button and gone while the menu is open: the
            // system's would stay where it appeared, over the menu's first item.
            data-tip="More actions"
            aria-label="More actions"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={props.onToggleMenu}
          >
            <EllipsisIcon />
          </button>
          {menuOpen && (
            <div className={`row-menu${upward ? ' upward' : ''}`} role="menu" ref={menu}>
              <button role="menuitem" className="row-menu-item" disabled={retrying} onClick={props.onRetry}>
                {retrying ? <LoaderIcon className="animate-spin" /> : <RefreshIcon />}
                {row.has_audio ? 'Retry Transcription' : 'Paste Again'}
              </button>
              <button
                role="menuitem"
                className="row-menu-item"
                disabled={!row.has_audio}
                onClick={props.onDownload}
              >
                <DownloadIcon /> Download Audio
              </button>
              <hr className="row-menu-divider" />
              <button role="menuitem" className="row-menu-item danger" onClick={props.onDelete}>
                <TrashIcon /> Delete
              </button>
            </div>
          )}
        </div>
      </div>
    </article>
  );
}

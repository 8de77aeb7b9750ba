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
import { formatTime12, parseStoreDateTime } from '../../lib/format';
import type { RecentTranscription } from '../../lib/types';
import { roundedSeconds } from './history';

export interface HistoryRowProps {
  row: RecentTranscription;
  copied: boolean;
  menuOpen: boolean;
  feedbackOpen: boolean;
  retrying: boolean;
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

export function HistoryRow(props: HistoryRowProps) {
  const { row, copied, menuOpen, feedbackOpen, retrying } = props;
  const open = menuOpen || feedbackOpen;
  return (
    <article className={`history-row${open ? ' active' : ''}`} aria-label={`Transcription at ${rowTime(row)}`}>
      <div className="row-meta">
        <time className="row-time">{rowTime(row)}</time>
        <span className="row-stats">
          {row.word_count}w · {roundedSeconds(row.duration_ms)}s
        </span>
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
            title="More actions"
            aria-label="More actions"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={props.onToggleMenu}
          >
            <EllipsisIcon />
          </button>
          {menuOpen && (
            <div className="row-menu" role="menu">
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

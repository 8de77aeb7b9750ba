import type { ReactNode } from 'react';
import { CalendarIcon, ChevronRightIcon, ChevronUpIcon } from '../../components/action-icons';
import { formatNumber, weekRangeLabel } from '../../lib/format';
import { recordingsLabel, roundedSeconds, type HistoryGroup } from './history';

// The rows of an older week, folded under a header with the week's totals.
export function WeekGroup({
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

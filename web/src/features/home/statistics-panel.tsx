// The statistics chips beside the greeting and the panel they unfold.
import type { ComponentType } from 'react';
import {
  ChevronDownIcon,
  ChevronUpIcon,
  FlameIcon,
  TrendingUpIcon,
  ZapIcon,
} from '../../components/action-icons';
import { InfoIcon, XIcon } from '../../components/icons';
import { formatNumber } from '../../lib/format';
import type { TranscriptionStats } from '../../lib/types';
import { minutesSaved, streakAdvice, wordsAdvice, wpmAdvice } from './statistics';

// "1 day", "2 days", "12,345 words".
const counted = (count: number, one: string, many: string) => `${formatNumber(count)} ${count === 1 ? one : many}`;

export function StatisticsButton({
  stats,
  open,
  onToggle,
}: {
  stats: TranscriptionStats;
  open: boolean;
  onToggle: () => void;
}) {
  const chips = [
    counted(stats.streak_days, 'day', 'days'),
    counted(stats.total_words, 'word', 'words'),
    `${stats.average_wpm} WPM`,
  ];
  // The name holds what the chips show, so that speech and voice control find the button by it.
  return (
    <button
      className="stats-button"
      aria-label={`Your Statistics: ${chips.join(' · ')}`}
      aria-expanded={open}
      onClick={onToggle}
    >
      <span className="stats-chip streak">
        <FlameIcon /> {chips[0]}
      </span>
      <span className="stats-chip words">
        <ZapIcon /> {chips[1]}
      </span>
      <span className="stats-chip wpm">
        <TrendingUpIcon /> {chips[2]}
      </span>
      {open ? <ChevronUpIcon /> : <ChevronDownIcon />}
    </button>
  );
}

function Column({
  kind,
  Icon,
  value,
  label,
  advice,
}: {
  kind: string;
  Icon: ComponentType<{ size?: number }>;
  value: string;
  label: string;
  advice: string;
}) {
  return (
    <div className={`stats-column ${kind}`}>
      <div className="stats-tile">
        <Icon size={20} />
      </div>
      <div className="stats-value">{value}</div>
      <div className="stats-label">{label}</div>
      <p className="stats-advice">
        <InfoIcon size={14} />
        <span>{advice}</span>
      </p>
    </div>
  );
}

export function StatisticsPanel({ stats, onClose }: { stats: TranscriptionStats; onClose: () => void }) {
  return (
    <section className="stats-panel animate-fade-in" aria-label="Statistics">
      <div className="stats-panel-header">
        <h2>Your Statistics</h2>
        <button className="row-button" aria-label="Close statistics" title="Close" onClick={onClose}>
          <XIcon />
        </button>
      </div>
      <div className="stats-columns">
        <Column
          kind="streak"
          Icon={FlameIcon}
          value={String(stats.streak_days)}
          label="Day Streak"
          advice={streakAdvice(stats.streak_days)}
        />
        <Column
          kind="words"
          Icon={ZapIcon}
          value={formatNumber(stats.total_words)}
          label="Total Words"
          advice={wordsAdvice(stats.total_words)}
        />
        <Column
          kind="wpm"
          Icon={TrendingUpIcon}
          value={String(stats.average_wpm)}
          label="Avg WPM"
          advice={wpmAdvice(stats.average_wpm)}
        />
      </div>
      <p className="stats-summary">
        You've completed <strong>{stats.total_transcriptions} transcriptions</strong> and saved approximately{' '}
        <strong>{minutesSaved(stats.total_words)} minutes</strong> of typing time.
      </p>
    </section>
  );
}

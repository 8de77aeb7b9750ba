import { SectionHeader, Switch } from './section-parts';
import type { SectionProps } from './types';

// AI clean-up is announced, not available: one greyed card with a switch that cannot be used.
// The section reads and changes nothing of the settings record.
export function AiCleanupSection(_: SectionProps) {
  return (
    <div className="st-section">
      <SectionHeader title="AI Cleanup" subtitle="Optional AI processing to improve transcription quality" />
      <div className="st-card st-row st-disabled-card">
        <div className="st-card-text">
          <h3>
            Enable AI Cleanup <span className="st-badge warning">Coming Soon</span>
          </h3>
          <p>Remove filler words, fix grammar, improve formatting</p>
        </div>
        <Switch label="Enable AI Cleanup" checked={false} disabled />
      </div>
    </div>
  );
}

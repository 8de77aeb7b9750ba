import { DataManagementPanel } from './data-management-panel';
import { AutostartRow, OverlayDurationRow, OverlayPositionRow } from './general-rows';
import { SectionHeader } from './section-parts';
import type { SectionProps } from './types';
import { UpdatesPanel } from './updates-panel';
import { useAutostartAsItIs } from './use-autostart';

const DEFAULT_DURATION_MS = 3000;

// The general section: autostart, the overlay's place and duration, then export and import of
// the history and the manual update check.
export function GeneralSettingsSection({ settings, setSettings }: SectionProps) {
  const duration = settings.overlayDurationMs || DEFAULT_DURATION_MS;
  useAutostartAsItIs(settings.autoStart, setSettings);
  return (
    <div className="st-section">
      <SectionHeader title="General Settings" subtitle="Configure basic app behavior" />
      <AutostartRow
        checked={settings.autoStart}
        onChange={(autoStart) => setSettings((current) => ({ ...current, autoStart }))}
      />
      <OverlayPositionRow
        value={settings.overlayPosition}
        onChange={(overlayPosition) => setSettings((current) => ({ ...current, overlayPosition }))}
      />
      <OverlayDurationRow
        duration={duration}
        onChange={(overlayDurationMs) => setSettings((current) => ({ ...current, overlayDurationMs }))}
      />
      <DataManagementPanel />
      <UpdatesPanel />
    </div>
  );
}

import { RefreshIcon } from '../../components/icons';
import { SectionHeader } from './section-parts';
import { useUpdateCheck } from './use-update-check';

// The app's version as this page knows it.
const CURRENT_VERSION = 'v1.0.0-beta';

export const NO_SELF_UPDATE = 'This build does not update itself: install a newer Talvex to get a newer version.';

// The manual update check. It only reports; installing goes through the main window's notice.
export function UpdatesPanel() {
  const { checking, message, noChannel, channel, onCheck } = useUpdateCheck();
  return (
    <section className="st-block" aria-label="Software Updates">
      <SectionHeader title="Software Updates" subtitle="Keep Talvex up to date" />
      <div className="st-card">
        <div className="st-row">
          <div className="st-card-text">
            <h3>Current Version</h3>
            <p className="mono">{CURRENT_VERSION}</p>
          </div>
          {channel && (
            <button className="st-button primary" disabled={checking} onClick={onCheck}>
              <RefreshIcon className={checking ? 'animate-spin' : undefined} /> Check for Updates
            </button>
          )}
        </div>
        {message && (
          <p className="st-message neutral" role="status">
            {message}
          </p>
        )}
        {channel === false && <p className="st-footnote">{NO_SELF_UPDATE}</p>}
        {channel && !noChannel && (
          <p className="st-footnote">Updates are checked automatically on startup. Your data is always safe during updates.</p>
        )}
      </div>
    </section>
  );
}

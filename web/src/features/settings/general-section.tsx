import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { RefreshIcon } from '../../components/icons';
import { callCommand, errorText } from '../../lib/bridge';
import type { ImportResult } from '../../lib/types';
import { AUTOSTART_TITLE } from './platform';
import { FileIcon, SpinnerIcon, UploadIcon } from './settings-icons';
import type { SectionProps } from './types';

export const OVERLAY_POSITIONS: ReadonlyArray<[value: string, label: string]> = [
  ['top-right', 'Top Right'],
  ['top-left', 'Top Left'],
  ['top-center', 'Top Center'],
  ['bottom-right', 'Bottom Right'],
  ['bottom-left', 'Bottom Left'],
  ['bottom-center', 'Bottom Center'],
  ['center', 'Center'],
];

const DEFAULT_DURATION_MS = 3000;

// The slider's track, filled in the brand colour up to the thumb.
function sliderFill(duration: number): CSSProperties {
  const share = Math.max(0, Math.min(100, ((duration - 1000) / 9000) * 100));
  return {
    background: `linear-gradient(to right, rgb(var(--brand-500)) ${share}%, rgb(var(--gray-200)) ${share}%)`,
  };
}

// The app's version as this page knows it.
const CURRENT_VERSION = 'v1.0.0-beta';

export function Switch({ checked, onChange, label, disabled = false }: {
  checked: boolean;
  onChange?: (next: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`st-switch${checked ? ' on' : ''}`}
      onClick={() => onChange?.(!checked)}
    >
      <span className="st-switch-knob" />
    </button>
  );
}

export function SectionHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="st-header">
      <h2>{title}</h2>
      <p>{subtitle}</p>
    </header>
  );
}

// The autostart entry can be taken away outside the program (an uninstall, a hand): when the
// section is shown and whenever the window comes back to the front, the switch takes what is
// there, and so does the stored wish, so that the next start does not bring the entry back.
function useAutostartAsItIs(shown: boolean, setSettings: SectionProps['setSettings']) {
  const latest = useRef({ shown, setSettings });
  latest.current = { shown, setSettings };
  useEffect(() => {
    let current = true;
    const look = () =>
      callCommand('get_autostart_enabled').then(
        (there) => {
          if (current && there !== latest.current.shown) latest.current.setSettings((record) => ({ ...record, autoStart: there }));
        },
        (error) => console.error('Failed to read the autostart entry', error),
      );
    look();
    window.addEventListener('focus', look);
    return () => {
      current = false;
      window.removeEventListener('focus', look);
    };
  }, []);
}

// The general section: autostart, the overlay's place and duration, then export and import of
// the history and the manual update check.
export function GeneralSettingsSection({ settings, setSettings }: SectionProps) {
  const duration = settings.overlayDurationMs || DEFAULT_DURATION_MS;
  useAutostartAsItIs(settings.autoStart, setSettings);
  return (
    <div className="st-section">
      <SectionHeader title="General Settings" subtitle="Configure basic app behavior" />
      <div className="st-card st-row">
        <div className="st-card-text">
          <h3 id="st-autostart-title">{AUTOSTART_TITLE}</h3>
          <p>Automatically launch Talvex when you log in</p>
        </div>
        <Switch
          label={AUTOSTART_TITLE}
          checked={settings.autoStart}
          onChange={(next) => setSettings((current) => ({ ...current, autoStart: next }))}
        />
      </div>
      <div className="st-card st-row">
        <div className="st-card-text">
          <h3>Overlay Position</h3>
          <p>Where the recording overlay appears on screen</p>
        </div>
        <select
          className="st-select"
          aria-label="Overlay Position"
          value={settings.overlayPosition}
          onChange={(e) => {
            const overlayPosition = e.target.value;
            setSettings((current) => ({ ...current, overlayPosition }));
          }}
        >
          {OVERLAY_POSITIONS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>
      <div className="st-card">
        <div className="st-card-text">
          <h3>Overlay Duration: {duration / 1000}s</h3>
          <p>How long the overlay stays visible after transcription</p>
        </div>
        <input
          type="range"
          className="st-slider"
          aria-label="Overlay Duration"
          min={1000}
          max={10000}
          step={500}
          value={duration}
          style={sliderFill(duration)}
          onChange={(e) => {
            const overlayDurationMs = Math.round(Number(e.target.value));
            setSettings((current) => ({ ...current, overlayDurationMs }));
          }}
        />
      </div>
      <DataManagementPanel />
      <UpdatesPanel />
    </div>
  );
}

type Message = { text: string; failed: boolean } | null;

function importSummary({ imported, skipped }: ImportResult): string {
  let text = `Imported ${imported} transcription${imported === 1 ? '' : 's'}`;
  if (skipped > 0) text += ` (${skipped} skipped as duplicates)`;
  return text;
}

// Export of the history to a JSON or CSV file and import of an exported JSON file, through the
// shell's file dialogs. One message line carries whichever came last: the export's answer or a
// failure of either.
export function DataManagementPanel() {
  const [format, setFormat] = useState<'json' | 'csv'>('json');
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const [result, setResult] = useState<ImportResult | null>(null);

  const onExport = async () => {
    const chosen = format;
    try {
      const path = await callCommand('plugin:dialog|save', {
        options: {
          filters: [{ name: chosen === 'json' ? 'JSON Files' : 'CSV Files', extensions: [chosen] }],
          defaultPath: `talvex-export.${chosen}`,
        },
      });
      if (!path) return;
      setExporting(true);
      setMessage(null);
      const answer = await callCommand('export_transcriptions', { format: chosen, destPath: path });
      setMessage({ text: answer, failed: false });
    } catch (error) {
      setMessage({ text: `Export failed: ${errorText(error)}`, failed: true });
    } finally {
      setExporting(false);
    }
  };

  const onImport = async () => {
    try {
      const path = await callCommand('plugin:dialog|open', {
        options: { filters: [{ name: 'JSON Files', extensions: ['json'] }], multiple: false },
      });
      if (!path) return;
      setImporting(true);
      setResult(null);
      setResult(await callCommand('import_transcriptions', { filePath: path }));
    } catch (error) {
      setResult(null);
      setMessage({ text: `Import failed: ${errorText(error)}`, failed: true });
    } finally {
      setImporting(false);
    }
  };

  return (
    <section className="st-block" aria-label="Data Management">
      <SectionHeader title="Data Management" subtitle="Export or import your transcription history" />
      <div className="st-card">
        <div className="st-card-text">
          <h3>Export Transcriptions</h3>
          <p>Save your transcription history to a file for backup or transfer to another device.</p>
        </div>
        <div className="st-controls">
          <select
            className="st-select"
            aria-label="Export format"
            value={format}
            onChange={(e) => setFormat(e.target.value === 'csv' ? 'csv' : 'json')}
          >
            <option value="json">JSON (recommended for import)</option>
            <option value="csv">CSV (for spreadsheets)</option>
          </select>
          <button className="st-button primary" disabled={exporting} onClick={onExport}>
            {exporting ? <SpinnerIcon className="animate-spin" /> : <FileIcon />} Export
          </button>
        </div>
        {message && (
          <p className={`st-message${message.failed ? ' failed' : ''}`} role="status">
            {message.text}
          </p>
        )}
      </div>
      <div className="st-card">
        <div className="st-card-text">
          <h3>Import Transcriptions</h3>
          <p>Import transcription history from a previously exported JSON file. Duplicates are automatically skipped.</p>
        </div>
        <div className="st-controls">
          <button className="st-button secondary" disabled={importing} onClick={onImport}>
            {importing ? <SpinnerIcon className="animate-spin" /> : <UploadIcon />} Import from File
          </button>
        </div>
        {result && <div className="st-success-box">{importSummary(result)}</div>}
      </div>
    </section>
  );
}

// How the back end answers a check in a build that carries no update key: it fetched nothing.
const NO_UPDATE_CHANNEL = 'This build has no update channel';
export const NO_SELF_UPDATE = 'This build does not update itself: install a newer Talvex to get a newer version.';

// The manual update check. It only reports; installing goes through the main window's notice.
export function UpdatesPanel() {
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [noChannel, setNoChannel] = useState(false);
  // Whether this build updates itself at all; null until the back end has said. A back end that
  // cannot say is taken to have a channel: its check answers for itself.
  const [channel, setChannel] = useState<boolean | null>(null);
  useEffect(() => {
    let current = true;
    callCommand('has_update_channel').then(
      (has) => current && setChannel(has),
      () => current && setChannel(true),
    );
    return () => {
      current = false;
    };
  }, []);

  const onCheck = async () => {
    setChecking(true);
    setMessage(null);
    try {
      const info = await callCommand('check_for_updates');
      setMessage(info ? `Update available: v${info.version}` : 'You are running the latest version.');
    } catch (error) {
      const text = errorText(error);
      // Not a failure: this build is simply not connected to any release.
      const channelless = text.startsWith(NO_UPDATE_CHANNEL);
      setNoChannel(channelless);
      setMessage(channelless ? `${text}.` : `Could not check for updates: ${text}`);
    } finally {
      setChecking(false);
    }
  };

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

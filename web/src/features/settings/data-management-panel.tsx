import type { ImportResult } from '../../lib/types';
import { SectionHeader } from './section-parts';
import { FileIcon, SpinnerIcon, UploadIcon } from './settings-icons';
import { useHistoryTransfer } from './use-history-transfer';

function importSummary({ imported, skipped }: ImportResult): string {
  let text = `Imported ${imported} transcription${imported === 1 ? '' : 's'}`;
  if (skipped > 0) text += ` (${skipped} skipped as duplicates)`;
  return text;
}

// The history's export and import, in the general section.
export function DataManagementPanel() {
  const { format, setFormat, exporting, importing, message, result, onExport, onImport } = useHistoryTransfer();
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

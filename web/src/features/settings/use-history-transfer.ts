// Export of the history to a JSON or CSV file and import of an exported JSON file, through the
// shell's file dialogs. One message carries whichever came last: the export's answer or a
// failure of either.
import { useState } from 'react';
import { callCommand, errorText } from '../../lib/bridge';
import type { ImportResult } from '../../lib/types';

export type ExportFormat = 'json' | 'csv';
export type TransferMessage = { text: string; failed: boolean } | null;

export function useHistoryTransfer() {
  const [format, setFormat] = useState<ExportFormat>('json');
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);
  const [message, setMessage] = useState<TransferMessage>(null);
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

  return { format, setFormat, exporting, importing, message, result, onExport, onImport };
}

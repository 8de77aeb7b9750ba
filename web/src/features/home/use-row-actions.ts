// The actions of the history rows, each beside the commands it sends: copy, retry, paste again,
// download the recording and delete; and what they show: the row just copied, the one open row
// menu, the rows being transcribed again and the one toast.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { ToastMessage } from '../../components/toast';
import { callCommand, errorText } from '../../lib/bridge';
import type { RecentTranscription } from '../../lib/types';
import { removeRow, replaceText, type PagerState } from './history';

export const TOAST_MS = 3000;
export const COPIED_MS = 2000;

// A value that resets itself `ms` after it was last set; setting it again starts the time anew.
function useTimedValue<T>(ms: number): [T | null, (value: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const set = useCallback(
    (next: T) => {
      clearTimeout(timer.current);
      setValue(next);
      timer.current = setTimeout(() => setValue(null), ms);
    },
    [ms],
  );
  return [value, set];
}

// What a paste of the history does: the text goes to the clipboard and Ctrl+V to the window in
// front, unless that window is this program's own, where the keys would land in the page itself:
// then the text is only copied.
export type PasteOutcome = 'pasted' | 'copied';

async function pasteOutsideThisWindow(text: string): Promise<PasteOutcome> {
  const inFront = await callCommand('plugin:window|is_focused', { label: 'main' }).catch(() => false);
  if (inFront) {
    await callCommand('copy_to_clipboard', { text });
    return 'copied';
  }
  await callCommand('paste_text', { text });
  return 'pasted';
}

export const COPIED_TO_CLIPBOARD = 'Copied to the clipboard';

export interface RowActionsInput {
  // The history as it is now: an action on a row that is no longer listed does nothing.
  pager: RefObject<PagerState>;
  // Changes the history (a retried row's new text, a deleted row).
  update: (change: (current: PagerState) => PagerState) => void;
  // Loads the statistics again; a delete changes them.
  reloadStats: () => void;
  // Told when a retry begins (true) and when it has ended (false), so that the status line and
  // the overlay can show it running.
  onRetryChange?: (running: boolean) => void;
}

export function useRowActions({ pager, update, reloadStats, onRetryChange }: RowActionsInput) {
  const [copiedRow, setCopiedRow] = useTimedValue<number>(COPIED_MS);
  const [menuRow, setMenuRow] = useState<number | null>(null);
  const [retrying, setRetrying] = useState<ReadonlySet<number>>(new Set());
  // The rows whose retry runs, as of now: a second click before the next render finds its row here.
  const retryingNow = useRef(new Set<number>());
  const [toast, showToast] = useTimedValue<ToastMessage>(TOAST_MS);

  // An open menu closes on a press anywhere outside a row menu.
  useEffect(() => {
    if (menuRow === null) return;
    const onPointerDown = (event: MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest('[data-row-menu]')) setMenuRow(null);
    };
    document.addEventListener('mousedown', onPointerDown);
    return () => document.removeEventListener('mousedown', onPointerDown);
  }, [menuRow]);

  const toggleMenu = (id: number) => setMenuRow((open) => (open === id ? null : id));
  const closeMenuOf = (id: number) => setMenuRow((open) => (open === id ? null : open));
  const listed = (id: number) => pager.current.rows.some((row) => row.id === id);

  const copy = (row: RecentTranscription) => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(row.text))
      .then(
        () => setCopiedRow(row.id),
        (error) => console.error('Failed to copy', error),
      );
  };

  // Transcribes the row's recording again, shows the new text and pastes it.
  // One retry of a row at a time.
  const retry = async (row: RecentTranscription) => {
    closeMenuOf(row.id);
    if (!listed(row.id) || retryingNow.current.has(row.id)) return;
    retryingNow.current.add(row.id);
    setRetrying(new Set(retryingNow.current));
    onRetryChange?.(true);
    try {
      const text = await callCommand('retry_transcription', { id: row.id });
      update((current) => replaceText(current, row.id, text));
      const outcome = await pasteOutsideThisWindow(text);
      showToast(
        outcome === 'pasted'
          ? { message: 'Re-transcribed and pasted!', type: 'success' }
          : { message: `Re-transcribed. ${COPIED_TO_CLIPBOARD}`, type: 'success' },
      );
    } catch (error) {
      console.error('Failed to retry transcription', error);
      showToast({ message: `Retry failed: ${errorText(error)}`, type: 'error' });
    } finally {
      retryingNow.current.delete(row.id);
      setRetrying(new Set(retryingNow.current));
      onRetryChange?.(false);
    }
  };

  // The retry of a row without a recording: its stored text is pasted again.
  const pasteAgain = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      const outcome = await pasteOutsideThisWindow(row.text);
      showToast({
        message: outcome === 'pasted' ? 'Text pasted (no audio available for retry)' : COPIED_TO_CLIPBOARD,
        type: 'info',
      });
    } catch (error) {
      console.error('Failed to paste text', error);
      showToast({ message: 'Failed to paste text', type: 'error' });
    } finally {
      closeMenuOf(row.id);
    }
  };

  // Saves the row's recording where the save dialog says; a cancelled dialog saves nothing.
  const download = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      const destPath = await callCommand('plugin:dialog|save', {
        options: {
          defaultPath: `recording_${row.id}.wav`,
          filters: [{ name: 'Audio', extensions: ['wav'] }],
          title: 'Save Audio File',
        },
      });
      if (destPath) {
        await callCommand('save_audio_to_path', { id: row.id, destPath });
        showToast({ message: 'Audio saved successfully!', type: 'success' });
      }
    } catch (error) {
      console.error('Failed to save audio', error);
      showToast({ message: `Failed to save: ${errorText(error)}`, type: 'error' });
    } finally {
      closeMenuOf(row.id);
    }
  };

  // Deletes the row; when the store refuses, the row and its open menu stay.
  const remove = async (row: RecentTranscription) => {
    if (!listed(row.id)) return closeMenuOf(row.id);
    try {
      await callCommand('delete_transcription', { id: row.id });
    } catch (error) {
      console.error('Failed to delete transcription', error);
      return;
    }
    update((current) => removeRow(current, row.id));
    closeMenuOf(row.id);
    reloadStats();
  };

  return { copiedRow, menuRow, retrying, toast, toggleMenu, copy, retry, pasteAgain, download, remove };
}

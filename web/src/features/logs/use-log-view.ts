// The state of the log viewer: the entries held from `store`, live as they arrive, the filters
// and the search, the following of the newest entry, and the copy, download and clear actions.
import { useEffect, useRef, useState } from 'react';
import { formatUtcFileStamp } from '../../lib/format';
import type { LogEntry, LogFilter, LogStore } from './log-store';

export const COPIED_MS = 2000;

// Hands a generated text to the web view's download handling as a plain-text file.
export function downloadText(text: string, fileName: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The web view reads the address after this task; let it go a little later.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function useLogView(store: LogStore) {
  const [held, setHeld] = useState<LogEntry[]>(() => store.getLogs());
  const [level, setLevel] = useState('all');
  const [source, setSource] = useState('all');
  const [category, setCategory] = useState('all');
  const [search, setSearch] = useState('');
  const [autoScroll, setAutoScroll] = useState(true);
  const [copied, setCopied] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const pane = useRef<HTMLDivElement>(null);

  useEffect(() => {
    setHeld(store.getLogs());
    const unsubscribe = store.subscribe((entry) => {
      // The marker of a clear is not an entry: it says that the store is empty now.
      if (entry.id === 'clear') {
        setHeld([]);
        return;
      }
      setHeld((list) => {
        const next = [...list, entry];
        // The list holds as many entries as the store does (1000 for the page's store).
        return next.length > store.maxLogs ? next.slice(next.length - store.maxLogs) : next;
      });
    });
    return () => {
      unsubscribe();
      clearTimeout(copiedTimer.current);
    };
  }, [store]);

  // While following, the newest shown entry stays in view: also after the filters or the search
  // change, so that clearing a search does not leave the pane at the oldest entries.
  useEffect(() => {
    if (autoScroll && pane.current) pane.current.scrollTop = pane.current.scrollHeight;
  }, [held, autoScroll, level, source, category, search]);

  // The pane's height follows the window; a pane that grew or shrank while following is put back
  // at its end.
  const following = useRef(autoScroll);
  following.current = autoScroll;
  useEffect(() => {
    const element = pane.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (following.current) element.scrollTop = element.scrollHeight;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const filter: LogFilter = { level, source };
  if (category !== 'all') filter.category = category;
  if (search !== '') filter.search = search;
  const shown = store.getFilteredLogs(filter);
  const categories = store.getCategories();
  // A chosen category whose entries were cleared stays choosable, so the drop-down shows the
  // filter that is in force.
  if (category !== 'all' && !categories.includes(category)) categories.push(category);

  const copy = () => {
    const text = store.exportAsText(shown);
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => {
          clearTimeout(copiedTimer.current);
          setCopied(true);
          copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
        },
        () => {},
      );
  };

  const download = () => {
    const name = `talvex-logs-${formatUtcFileStamp(new Date())}.txt`;
    downloadText(store.exportAsText(shown), name);
    setSaved(name);
  };

  const clear = () => {
    store.clear();
    setHeld([]);
  };

  return {
    held,
    shown,
    saved,
    pane,
    search,
    // What the toolbar shows and does.
    toolbar: {
      filters: { level, setLevel, source, setSource, category, setCategory, search, setSearch },
      categories,
      autoScroll,
      onAutoScrollChange: setAutoScroll,
      copied,
      onCopy: copy,
      onDownload: download,
      onClear: clear,
    },
  };
}

import { useCallback, useRef, useState } from 'react';
import { callCommand } from '../../lib/bridge';
import { INITIAL_PAGER, PAGE_SIZE, applyFailure, applyPage, beginLoad, type PagerState } from './history';

// The paged history, held in a reference as well as in state, so that the scroll handler and the
// answers of the page requests always judge the current state.
export function useHistoryPager() {
  // The first reload starts as soon as the view is shown: the first drawing already says so.
  const initial: PagerState = { ...INITIAL_PAGER, loading: true };
  const stateRef = useRef<PagerState>(initial);
  const [state, setState] = useState<PagerState>(initial);
  const update = useCallback((change: (current: PagerState) => PagerState) => {
    stateRef.current = change(stateRef.current);
    setState(stateRef.current);
  }, []);
  const load = useCallback(
    (kind: 'reload' | 'next') => {
      const started = beginLoad(stateRef.current, kind);
      if (!started) return;
      update(() => started.state);
      const { request } = started;
      callCommand('get_recent_transcriptions', { limit: PAGE_SIZE, offset: request.offset }).then(
        (page) => update((current) => applyPage(current, request, page)),
        (error) => {
          console.error('Failed to load transcriptions', error);
          update((current) => applyFailure(current, request));
        },
      );
    },
    [update],
  );
  return { state, stateRef, load, update };
}

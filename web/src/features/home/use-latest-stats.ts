import { useCallback, useRef, useState } from 'react';
import { callCommand } from '../../lib/bridge';
import type { TranscriptionStats } from '../../lib/types';
import { ZERO_STATS } from './statistics';

// The statistics of the home view, null until the first answer, and the operation that loads
// them again. Only the answer of the latest request is shown; a failure shows zeros.
export function useLatestStats(): [TranscriptionStats | null, () => void] {
  const [stats, setStats] = useState<TranscriptionStats | null>(null);
  const statsRequest = useRef(0);
  const loadStats = useCallback(() => {
    const request = ++statsRequest.current;
    callCommand('get_transcription_stats').then(
      (answer) => {
        if (request === statsRequest.current) setStats(answer);
      },
      (error) => {
        console.error('Failed to load stats', error);
        if (request === statsRequest.current) setStats({ ...ZERO_STATS });
      },
    );
  }, []);
  return [stats, loadStats];
}

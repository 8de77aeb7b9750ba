import { useEffect, useState } from 'react';
import { callCommand } from '../../lib/bridge';
import { useEvent } from '../../lib/use-event';
import './overlay.css';

export type OverlayState = 'idle' | 'recording' | 'transcribing' | 'done';

// The next state for one recording event type, or null when the state stays.
export function nextOverlayState(eventType: string): OverlayState | null {
  switch (eventType) {
    case 'started':
      return 'recording';
    case 'stopped':
    case 'transcribing':
      return 'transcribing';
    case 'completed':
      return 'done';
    default:
      return null;
  }
}

function randomBarHeights(): number[] {
  return [0, 1, 2, 3].map(() => 8 + Math.random() * 8);
}

// All that window "overlay" shows: a pill following the recording events.
export function OverlayView() {
  const [state, setState] = useState<OverlayState>('idle');
  const [bars, setBars] = useState<number[]>(randomBarHeights);

  useEffect(() => {
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
  }, []);

  useEvent('recording_event', ({ payload }) => {
    const type = payload?.event_type;
    if (type === 'error') {
      callCommand('close_overlay').catch((error) => console.error('Failed to close overlay', error));
      return;
    }
    const next = nextOverlayState(type);
    if (next === null) return;
    if (next === 'recording') setBars(randomBarHeights());
    setState(next);
  });

  return (
    <div className="overlay-frame">
      <div className="overlay-pill" data-state={state}>
        {state === 'recording' && (
          <>
            <span className="overlay-dot animate-pulse" />
            <span className="overlay-label">Recording</span>
            <span className="overlay-bars" aria-hidden="true">
              {bars.map((height, i) => (
                <span
                  key={i}
                  className="overlay-bar animate-pulse"
                  data-testid="overlay-bar"
                  style={{ height: `${height}px`, animationDelay: `${i * 0.15}s` }}
                />
              ))}
            </span>
          </>
        )}
        {state === 'transcribing' && (
          <>
            <span className="overlay-ring animate-spin" />
            <span className="overlay-label">Processing</span>
          </>
        )}
        {state === 'done' && (
          <>
            <svg className="overlay-check" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
              <path d="M5 13l4 4L19 7" />
            </svg>
            <span className="overlay-label">Done</span>
          </>
        )}
      </div>
    </div>
  );
}

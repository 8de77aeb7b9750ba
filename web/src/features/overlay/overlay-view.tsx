import { useEffect, useRef, useState } from 'react';
import { callCommand } from '../../lib/bridge';
import { isNonSpeechText, MICROPHONE_LOST_LABEL, noticeLabel } from '../../lib/status-text';
import { useEvent } from '../../lib/use-event';
import './overlay.css';

// "notice": the dictation ended in a status text (no recogniser, too short, no speech, ...):
// nothing was pasted, so the pill says why instead of "Done".
export type OverlayState = 'idle' | 'recording' | 'transcribing' | 'done' | 'notice';

// The next state for one recording event, or null when the state stays.
export function nextOverlayState(eventType: string, text?: string | null): OverlayState | null {
  switch (eventType) {
    case 'started':
      return 'recording';
    case 'stopped':
    case 'transcribing':
      return 'transcribing';
    case 'completed':
      return text && isNonSpeechText(text) ? 'notice' : 'done';
    default:
      return null;
  }
}

// On a screen without a compositing manager the window cannot be see-through: the shell then
// loads the page with opaque=1 and shapes the window like a pill, which the pill fills.
function opaqueWindow(): boolean {
  return new URLSearchParams(window.location.search).get('opaque') === '1';
}

function randomBarHeights(): number[] {
  return [0, 1, 2, 3].map(() => 8 + Math.random() * 8);
}

// All that window "overlay" shows: a pill following the recording events.
export function OverlayView() {
  const [state, setState] = useState<OverlayState>('idle');
  const [bars, setBars] = useState<number[]>(randomBarHeights);
  const [notice, setNotice] = useState('');
  const [opaque] = useState(opaqueWindow);
  // After a lost microphone the pill says so until window "main" closes it: the stop of that
  // recording reports "stopped", "transcribing" and "error", none of which applies any more.
  const microphoneLost = useRef(false);

  useEffect(() => {
    if (opaque) return;
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
  }, [opaque]);

  useEvent('recording_event', ({ payload }) => {
    const type = payload?.event_type;
    if (type === 'microphone_lost') {
      microphoneLost.current = true;
      setNotice(MICROPHONE_LOST_LABEL);
      setState('notice');
      return;
    }
    if (type === 'started') microphoneLost.current = false;
    else if (microphoneLost.current) return;
    if (type === 'error') {
      callCommand('close_overlay').catch((error) => console.error('Failed to close overlay', error));
      return;
    }
    const next = nextOverlayState(type, payload?.text);
    if (next === null) return;
    if (next === 'recording') setBars(randomBarHeights());
    if (next === 'notice') setNotice(noticeLabel(payload?.text ?? ''));
    setState(next);
  });

  // A retry of a stored recording runs the recogniser: window "main" says so before it shows
  // this window.
  useEvent('overlay_processing', () => {
    microphoneLost.current = false;
    setState('transcribing');
  });

  // A dictation that could not start: window "main" names why before it shows this window.
  useEvent('overlay_notice', ({ payload }) => {
    setNotice(payload?.label ?? '');
    setState('notice');
  });

  return (
    <div className={opaque ? 'overlay-frame opaque' : 'overlay-frame'}>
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
        {state === 'notice' && (
          <>
            <svg className="overlay-warning" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
              <path d="M12 3.5L2.5 20h19L12 3.5z" />
              <path d="M12 10v4.5M12 17.2v.1" />
            </svg>
            <span className="overlay-label">{notice}</span>
          </>
        )}
      </div>
    </div>
  );
}

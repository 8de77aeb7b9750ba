// The window buttons and drag region of the page's own title bar (window "main" has no system
// frame). isMaximized is asked when first drawn and again at every resize of the page.
import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { MinusIcon, RestoreIcon, SquareIcon, XIcon } from '../../components/icons';
import { callCommand, windowLabel } from '../../lib/bridge';

export function useMaximized(quiet: boolean) {
  const [isMaximized, setMaximized] = useState(false);
  useEffect(() => {
    let first = true;
    const ask = () => {
      const initial = first;
      first = false;
      callCommand('plugin:window|is_maximized', { label: windowLabel() }).then(setMaximized, (error) => {
        if (initial && !quiet) console.error('Failed to check maximize state', error);
      });
    };
    ask();
    window.addEventListener('resize', ask);
    return () => window.removeEventListener('resize', ask);
  }, [quiet]);
  return [isMaximized, setMaximized] as const;
}

export function DragRegion() {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    if ((event.target as HTMLElement).closest('button')) return;
    callCommand('plugin:window|start_dragging').catch(() => {});
  };
  const onDoubleClick = (event: MouseEvent) => {
    if ((event.target as HTMLElement).closest('button')) return;
    callCommand('plugin:window|internal_toggle_maximize', { label: windowLabel() }).catch(() => {});
  };
  return <div className="drag-region" data-testid="drag-region" onMouseDown={onMouseDown} onDoubleClick={onDoubleClick} />;
}

// Minimize, maximize or restore, and close (which hides the window). `quiet` drops every
// failure silently; otherwise failures go to the page console.
export function WindowButtons({ quiet = false }: { quiet?: boolean }) {
  const [isMaximized, setMaximized] = useMaximized(quiet);
  const report = (text: string) => (error: unknown) => {
    if (!quiet) console.error(text, error);
  };
  const minimize = () => callCommand('plugin:window|minimize', { label: windowLabel() }).catch(report('Failed to minimize'));
  const toggle = useCallback(() => {
    const command = isMaximized ? 'plugin:window|unmaximize' : 'plugin:window|maximize';
    callCommand(command, { label: windowLabel() }).then(() => setMaximized(!isMaximized), report('Failed to maximize'));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `report` is new on every render and reads only `quiet`
  }, [isMaximized]);
  // A hidden window hears no pointer leaving it, so the web view would keep the close button in
  // its pointer-over red when the window is shown again. The red rests from the click until the
  // pointer really moves over the button or off it.
  // Only a real move counts: not one between the click and the hiding, nor the move the web view
  // makes up at the pointer's last known place when the window is back.
  const [closeResting, setCloseResting] = useState(false);
  const wentAway = useRef(false);
  const restPoint = useRef({ x: 0, y: 0 });
  useEffect(() => {
    if (!closeResting) return;
    wentAway.current = false;
    const away = () => {
      if (document.visibilityState === 'hidden' || !document.hasFocus()) wentAway.current = true;
    };
    window.addEventListener('blur', away);
    document.addEventListener('visibilitychange', away);
    return () => {
      window.removeEventListener('blur', away);
      document.removeEventListener('visibilitychange', away);
    };
  }, [closeResting]);
  const hide = (event: MouseEvent) => {
    restPoint.current = { x: event.clientX, y: event.clientY };
    setCloseResting(true);
    callCommand('plugin:window|hide', { label: windowLabel() }).catch(report('Failed to hide window'));
  };
  const onCloseMove = (event: PointerEvent) => {
    const { x, y } = restPoint.current;
    const moved = Math.abs(event.clientX - x) > 2 || Math.abs(event.clientY - y) > 2;
    if (!wentAway.current) {
      restPoint.current = { x: event.clientX, y: event.clientY };
    } else if (moved) {
      setCloseResting(false);
    }
  };
  return (
    <div className="window-buttons">
      <button className="window-button" aria-label="Minimize" onClick={minimize}>
        <MinusIcon />
      </button>
      <button className="window-button" aria-label={isMaximized ? 'Restore' : 'Maximize'} onClick={toggle}>
        {isMaximized ? <RestoreIcon /> : <SquareIcon />}
      </button>
      <button
        className={`window-button close${closeResting ? ' resting' : ''}`}
        aria-label="Close"
        onClick={hide}
        onPointerMove={onCloseMove}
        onPointerLeave={() => setCloseResting(false)}
      >
        <XIcon />
      </button>
    </div>
  );
}

// The plain title bar above the splash and the sign-in screen.
export function TitleBar() {
  return (
    <header className="title-bar plain no-select">
      <div className="title-bar-slot" />
      <DragRegion />
      <WindowButtons quiet />
    </header>
  );
}

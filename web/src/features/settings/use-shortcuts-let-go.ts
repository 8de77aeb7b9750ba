import { useEffect } from 'react';
import { callCommand } from '../../lib/bridge';
import { setShortcutCaptureActive } from '../../lib/shortcut-capture';
import { hotkeyLog } from '../logs/log-store';

// While a capture runs the global shortcuts are let go, so that every chord reaches the page
// (the toggle chord, given to push-to-talk, must not start a recording) and no dictation can
// start and paste into it. They come back when the capture ends, however it ends, and while
// the window is in the background. A hidden window ends the capture: `endCapture`, which must keep its identity.
export function useShortcutsLetGo(capturing: boolean, endCapture: () => void) {
  useEffect(() => {
    if (!capturing) return;
    const suspend = (suspended: boolean) =>
      callCommand('set_hotkeys_suspended', { suspended }).catch((error) =>
        hotkeyLog.error(suspended ? 'Failed to pause the global shortcuts' : 'Failed to resume the global shortcuts', error),
      );
    setShortcutCaptureActive(true);
    suspend(true);
    const onBlur = () => suspend(false);
    const onFocus = () => suspend(true);
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') endCapture();
    };
    window.addEventListener('blur', onBlur);
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('blur', onBlur);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
      setShortcutCaptureActive(false);
      suspend(false);
    };
  }, [capturing, endCapture]);
}

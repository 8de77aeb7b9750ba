import { useEffect, useRef } from 'react';
import { callCommand } from '../../lib/bridge';
import type { SetSettings } from './types';

// The autostart entry can be taken away outside the program (an uninstall, a hand): when the
// section is shown and whenever the window comes back to the front, the switch takes what is
// there, and so does the stored wish, so that the next start does not bring the entry back.
export function useAutostartAsItIs(shown: boolean, setSettings: SetSettings) {
  const latest = useRef({ shown, setSettings });
  latest.current = { shown, setSettings };
  useEffect(() => {
    let current = true;
    const look = () =>
      callCommand('get_autostart_enabled').then(
        (there) => {
          if (current && there !== latest.current.shown) latest.current.setSettings((record) => ({ ...record, autoStart: there }));
        },
        (error) => console.error('Failed to read the autostart entry', error),
      );
    look();
    window.addEventListener('focus', look);
    return () => {
      current = false;
      window.removeEventListener('focus', look);
    };
  }, []);
}

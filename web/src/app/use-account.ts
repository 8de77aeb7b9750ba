// The signed-in user of window "main", the session probe and the sign-out.
import { useCallback, useState } from 'react';
import { callCommand, errorText } from '../lib/bridge';
import type { User } from '../lib/types';
import { appLog } from '../features/logs/log-store';

export interface Account {
  user: User | null;
  // Why the last sign-out could not be saved, for the sign-in screen; null when it was.
  signOutError: string | null;
  // Asks the back end for the session (or takes the start's answer): a user found is signed in.
  // At the start a refusal only means that nobody is signed in.
  probeSession: (atStart: boolean, answer?: Promise<User | null>) => void;
  onLogout: () => void;
  onUserNameUpdate: (name: string) => void;
}

export function useAccount(): Account {
  const [user, setUser] = useState<User | null>(null);
  const [signOutError, setSignOutError] = useState<string | null>(null);

  const probeSession = useCallback((atStart: boolean, answer: Promise<User | null> = callCommand('get_current_user')) => {
    answer.then(
      (found) => {
        if (found) setUser(found);
      },
      (error) => {
        if (atStart) appLog.info('No active session, showing login');
        else appLog.error('Failed to check the session', error);
      },
    );
  }, []);

  // The user is cleared either way (the back end has forgotten the session in memory); a sign-out
  // that could not be saved is shown on the sign-in screen, since the next start would sign the
  // user in again.
  const onLogout = () => {
    callCommand('logout')
      .then(
        () => setSignOutError(null),
        (error) => setSignOutError(`Sign out failed: ${errorText(error)}`),
      )
      .finally(() => setUser(null));
  };
  const onUserNameUpdate = (name: string) => setUser((u) => (u ? { ...u, name } : u));

  return { user, signOutError, probeSession, onLogout, onUserNameUpdate };
}

// The sign-in and sign-up of the sign-in screen: the form's fields, the e-mail and password
// calls, the browser sign-in and its wait, and the messages they leave.
import { useState, type FormEvent } from 'react';
import { callCommand, errorText } from '../../lib/bridge';
import { useEvent } from '../../lib/use-event';

type Mode = 'signin' | 'signup';
type Provider = 'google' | 'github';

export const MIN_PASSWORD_LENGTH = 8;
export const CANCELLED_NOTICE = 'Browser sign-in cancelled.';

// A sign-up refused until the address is confirmed carries these words; it is a notice, not an error.
const CONFIRMATION_HINT = 'check your email';

// Characters as a person counts them: code points, not UTF-16 units.
const lengthOf = (text: string) => [...text].length;

export function useSignIn(onLoginSuccess: () => void, initialError: string | null) {
  const [mode, setMode] = useState<Mode>('signin');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(initialError);
  const [info, setInfo] = useState<string | null>(null);
  // A browser sign-in waits for its link.
  const [waiting, setWaiting] = useState(false);
  const signup = mode === 'signup';

  useEvent('oauth_success', () => onLoginSuccess());
  useEvent('oauth_error', ({ payload }) => {
    setError(errorText(payload));
    setInfo((shown) => (shown === CANCELLED_NOTICE ? null : shown));
    setBusy(false);
  });
  useEvent('oauth_wait_ended', () => setWaiting(false));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setInfo(null);
    setBusy(true);
    try {
      if (signup) {
        if (lengthOf(password) < MIN_PASSWORD_LENGTH) {
          setError('Password must be at least 8 characters');
          return;
        }
        if (password !== confirmPassword) {
          setError('Passwords do not match');
          return;
        }
        const trimmed = name.trim();
        await callCommand('signup', { email, password, name: trimmed === '' ? null : trimmed });
      } else {
        await callCommand('login', { email, password });
      }
      onLoginSuccess();
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes(CONFIRMATION_HINT)) setInfo(text);
      else setError(text);
    } finally {
      setBusy(false);
    }
  };

  // The browser is not waited for: the buttons are usable again as soon as it has been asked, and
  // a second press starts a fresh sign-in.
  const signInWith = async (provider: Provider) => {
    setError(null);
    setBusy(true);
    try {
      const url = await callCommand('get_oauth_url', { provider });
      await callCommand('plugin:shell|open', { path: url });
      if (info === CANCELLED_NOTICE) setInfo(null);
      setWaiting(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  // The back end stops waiting, so a link that comes later is refused.
  const cancelBrowserSignIn = async () => {
    setWaiting(false);
    try {
      await callCommand('cancel_oauth_sign_in');
      setError(null);
      setInfo(CANCELLED_NOTICE);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const switchMode = () => {
    setMode(signup ? 'signin' : 'signup');
    setError(null);
    setInfo(null);
    setConfirmPassword('');
  };

  return {
    signup,
    fields: { email, setEmail, password, setPassword, confirmPassword, setConfirmPassword, name, setName },
    busy,
    error,
    info,
    waiting,
    submit,
    signInWith,
    cancelBrowserSignIn,
    switchMode,
  };
}

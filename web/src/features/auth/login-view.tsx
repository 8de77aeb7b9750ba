// The sign-in screen of window "main" while nobody is signed in: e-mail and password sign-in or
// sign-up, and sign-in through Google or GitHub in the system browser, which comes back through
// the deep link as oauth_success or oauth_error. While the browser sign-in waits, the notice says
// so with a Cancel button; the wait ends on oauth_wait_ended (the link came, or its time ran out)
// or on Cancel. The view never reads the user itself: after every success it calls
// onLoginSuccess, and the root asks the back end who is signed in.
import { useState, type FormEvent, type ReactNode } from 'react';
import { GitHubMark, GoogleMark, LoaderIcon, LockIcon, MailIcon } from '../../components/account-icons';
import { UserIcon } from '../../components/icons';
import { callCommand, errorText } from '../../lib/bridge';
import { PRIVACY_URL, TERMS_URL } from '../../lib/product-links';
import { useEvent } from '../../lib/use-event';
import './login.css';

type Mode = 'signin' | 'signup';
type Provider = 'google' | 'github';

export const MIN_PASSWORD_LENGTH = 8;
export const BROWSER_NOTICE = 'Complete sign-in in your browser. You will be redirected back automatically.';
export const CANCELLED_NOTICE = 'Browser sign-in cancelled.';

// A sign-up refused until the address is confirmed carries these words; it is a notice, not an error.
const CONFIRMATION_HINT = 'check your email';

// Characters as a person counts them: code points, not UTF-16 units.
const lengthOf = (text: string) => [...text].length;

export interface LoginViewProps {
  onLoginSuccess: () => void;
  // A failure to show in the red box from the start (a sign-out that could not be saved).
  initialError?: string | null;
}

export function LoginView({ onLoginSuccess, initialError = null }: LoginViewProps) {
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

  return (
    <div className="login-ground">
      <main className="login-card">
        <img src="/icon.png" alt="Talvex" width={80} height={80} className="login-logo" />
        <h1 className="login-heading">{signup ? 'Create Your Account' : 'Welcome to Talvex'}</h1>

        <div className="login-providers">
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => signInWith('google')}>
            <GoogleMark />
            Google
          </button>
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => signInWith('github')}>
            <GitHubMark />
            GitHub
          </button>
        </div>

        <div className="login-divider" role="separator">
          <span>or</span>
        </div>

        <form className="login-form" onSubmit={submit}>
          {error !== null && (
            <div className="alert alert-error" role="alert">
              {error}
            </div>
          )}
          {waiting && (
            <div className="alert alert-success login-waiting" role="status">
              <span>{BROWSER_NOTICE}</span>
              <button type="button" className="btn btn-secondary login-cancel" onClick={cancelBrowserSignIn}>
                Cancel
              </button>
            </div>
          )}
          {info !== null && (
            <div className="alert alert-success" role="status">
              {info}
            </div>
          )}
          {signup && (
            <Field id="name" label="Name" hint=" (optional)" icon={<UserIcon />}>
              <input id="name" className="text-input" type="text" autoComplete="name" placeholder="Your name" value={name} onChange={(e) => setName(e.target.value)} />
            </Field>
          )}
          <Field id="email" label="Email" icon={<MailIcon />}>
            <input id="email" className="text-input" type="email" autoComplete="email" required placeholder="you@example.com" value={email} onChange={(e) => setEmail(e.target.value)} />
          </Field>
          <Field id="password" label="Password" hint={signup ? ' (min 8 chars)' : undefined} icon={<LockIcon />}>
            <input
              id="password"
              className="text-input"
              type="password"
              autoComplete={signup ? 'new-password' : 'current-password'}
              required
              minLength={signup ? MIN_PASSWORD_LENGTH : undefined}
              placeholder="••••••••"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </Field>
          {signup && (
            <Field id="confirmPassword" label="Confirm Password" icon={<LockIcon />}>
              <input id="confirmPassword" className="text-input" type="password" autoComplete="new-password" required placeholder="••••••••" value={confirmPassword} onChange={(e) => setConfirmPassword(e.target.value)} />
            </Field>
          )}
          <button type="submit" className="btn btn-primary btn-block login-submit" disabled={busy}>
            {busy ? (
              <>
                <LoaderIcon className="animate-spin" />
                {signup ? 'Creating account...' : 'Signing in...'}
              </>
            ) : signup ? (
              'Create Account'
            ) : (
              'Sign In'
            )}
          </button>
        </form>

        <p className="login-switch">
          {signup ? 'Already have an account?' : "Don't have an account?"}{' '}
          <button type="button" className="link-button" onClick={switchMode}>
            {signup ? 'Sign in' : 'Sign up'}
          </button>
        </p>

        <p className="login-legal">
          By {signup ? 'creating an account' : 'signing in'}, you agree to our{' '}
          <a href={TERMS_URL} target="_blank" rel="noreferrer">
            Terms
          </a>{' '}
          and{' '}
          <a href={PRIVACY_URL} target="_blank" rel="noreferrer">
            Privacy Policy
          </a>
        </p>
      </main>
    </div>
  );
}

function Field({ id, label, hint, icon, children }: { id: string; label: string; hint?: string; icon: ReactNode; children: ReactNode }) {
  return (
    <div className="login-field">
      <label htmlFor={id}>
        {label}
        {hint && <span className="login-hint">{hint}</span>}
      </label>
      <div className="login-input">
        <span className="login-input-icon">{icon}</span>
        {children}
      </div>
    </div>
  );
}

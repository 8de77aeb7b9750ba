// The sign-in screen of window "main" while nobody is signed in: e-mail and password sign-in or
// sign-up, and sign-in through Google or GitHub in the system browser, which comes back through
// the deep link as oauth_success or oauth_error. While the browser sign-in waits, the notice says
// so with a Cancel button; the wait ends on oauth_wait_ended (the link came, or its time ran out)
// or on Cancel. The view never reads the user itself: after every success it calls
// onLoginSuccess, and the root asks the back end who is signed in.
import type { ReactNode } from 'react';
import { GitHubMark, GoogleMark, LoaderIcon, LockIcon, MailIcon } from '../../components/account-icons';
import { UserIcon } from '../../components/icons';
import { PRIVACY_URL, TERMS_URL } from '../../lib/product-links';
import { MIN_PASSWORD_LENGTH, useSignIn } from './use-sign-in';
import './login.css';

export const BROWSER_NOTICE = 'Complete sign-in in your browser. You will be redirected back automatically.';

export interface LoginViewProps {
  onLoginSuccess: () => void;
  // A failure to show in the red box from the start (a sign-out that could not be saved).
  initialError?: string | null;
}

export function LoginView({ onLoginSuccess, initialError = null }: LoginViewProps) {
  const { signup, fields: f, busy, error, info, waiting, submit, signInWith, cancelBrowserSignIn, switchMode } = useSignIn(
    onLoginSuccess,
    initialError,
  );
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
              <input id="name" className="text-input" type="text" autoComplete="name" placeholder="Your name" value={f.name} onChange={(e) => f.setName(e.target.value)} />
            </Field>
          )}
          <Field id="email" label="Email" icon={<MailIcon />}>
            <input id="email" className="text-input" type="email" autoComplete="email" required placeholder="you@example.com" value={f.email} onChange={(e) => f.setEmail(e.target.value)} />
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
              value={f.password}
              onChange={(e) => f.setPassword(e.target.value)}
            />
          </Field>
          {signup && (
            <Field id="confirmPassword" label="Confirm Password" icon={<LockIcon />}>
              <input id="confirmPassword" className="text-input" type="password" autoComplete="new-password" required placeholder="••••••••" value={f.confirmPassword} onChange={(e) => f.setConfirmPassword(e.target.value)} />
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

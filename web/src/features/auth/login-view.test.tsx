import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '../../testing/async';
import type { CommandName } from '../../lib/bridge';
import type { User } from '../../lib/types';
import { FakeBridge } from '../../testing/fake-bridge';
import { BROWSER_NOTICE, LoginView } from './login-view';
import { CANCELLED_NOTICE } from './use-sign-in';

const OAUTH_URL = 'http://127.0.0.1:9/auth/v1/authorize?provider=google&redirect_to=talvex://auth/callback';

async function mount(bridge = new FakeBridge()) {
  bridge.install();
  const onLoginSuccess = vi.fn();
  const view = render(<LoginView onLoginSuccess={onLoginSuccess} />);
  await act(async () => {});
  return { bridge, onLoginSuccess, view, user: userEvent.setup({ delay: null }) };
}

const submitButton = () => screen.getByRole('button', { name: /Sign In|Create Account|Signing in|Creating account/ });
const form = () => submitButton().closest('form')!;

async function toSignup(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole('button', { name: 'Sign up' }));
}

// Typing through user-event is slow on a busy machine; the bound is generous.
describe('LoginView', { timeout: 20000 }, () => {
  it('signs in with the address and password as typed and reports success once', async () => {
    const answer = deferred<User>();
    const { bridge, onLoginSuccess, user } = await mount(new FakeBridge().on('login', () => answer.promise));
    expect(screen.getByRole('heading', { name: 'Welcome to Talvex' })).toBeTruthy();
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), ' pw ');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await settle();

    expect(bridge.callsOf('login')).toEqual([{ email: 'ada@example.com', password: ' pw ' }]);
    expect(submitButton().textContent).toBe('Signing in...');
    expect((submitButton() as HTMLButtonElement).disabled).toBe(true);
    for (const provider of ['Google', 'GitHub']) expect((screen.getByRole('button', { name: provider }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Sign up' }) as HTMLButtonElement).disabled).toBe(false);

    answer.resolve({ id: 'u1', email: 'ada@example.com', name: null });
    await settle();
    expect(onLoginSuccess).toHaveBeenCalledTimes(1);
    expect(submitButton().textContent).toBe('Sign In');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each<[CommandName, boolean, string, string]>([
    ['login', false, 'Authentication failed: HTTP 400 Bad Request: {"error":"Invalid login credentials"}', 'alert'],
    ['login', false, 'Network error: Could not connect to server', 'alert'],
    ['signup', true, 'Authentication failed: Please check your email to confirm your account', 'status'],
    ['signup', true, 'Authentication failed: Confirm your address first', 'alert'],
    ['signup', true, 'Invalid response: No tokens in signup response', 'alert'],
  ])('%s (sign-up form: %s) failing with %j shows the %s box', async (command, signup, text, role) => {
    const { onLoginSuccess, user } = await mount(new FakeBridge().fail(command, text));
    if (signup) {
      await toSignup(user);
      await user.type(screen.getByLabelText('Name (optional)'), 'Ada');
    }
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText(/^Password/), 'long enough');
    if (signup) await user.type(screen.getByLabelText('Confirm Password'), 'long enough');
    await user.click(submitButton());
    await settle();

    expect(screen.getByRole(role).textContent).toBe(text);
    expect(screen.queryByRole(role === 'alert' ? 'status' : 'alert')).toBeNull();
    expect(onLoginSuccess).not.toHaveBeenCalled();
    expect((submitButton() as HTMLButtonElement).disabled).toBe(false);
    if (signup) {
      // The form stays in sign-up mode with every field filled.
      expect(screen.getByRole('heading', { name: 'Create Your Account' })).toBeTruthy();
      expect((screen.getByLabelText('Name (optional)') as HTMLInputElement).value).toBe('Ada');
      expect((screen.getByLabelText('Confirm Password') as HTMLInputElement).value).toBe('long enough');
    }
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ada@example.com');
  });

  it.each([
    ['  Ada Lovelace  ', 'Ada Lovelace'],
    ['   ', null],
    ['', null],
  ])('signs up with the name %j sent as %j', async (typed, sent) => {
    const { bridge, onLoginSuccess, user } = await mount(new FakeBridge().on('signup', { id: 'u1', email: 'a@b.co', name: sent }));
    await toSignup(user);
    if (typed) await user.type(screen.getByLabelText('Name (optional)'), typed);
    await user.type(screen.getByLabelText('Email'), 'a@b.co');
    await user.type(screen.getByLabelText('Password (min 8 chars)'), '12345678');
    await user.type(screen.getByLabelText('Confirm Password'), '12345678');
    await user.click(screen.getByRole('button', { name: 'Create Account' }));
    await settle();
    expect(bridge.callsOf('signup')).toEqual([{ email: 'a@b.co', password: '12345678', name: sent }]);
    expect(onLoginSuccess).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['1234567', '1234567', 'Password must be at least 8 characters'],
    // Four emoji are eight UTF-16 units but four characters.
    ['😀😀😀😀', '😀😀😀😀', 'Password must be at least 8 characters'],
    ['12345678', '12345679', 'Passwords do not match'],
  ])('refuses the sign-up password %j confirmed as %j without sending it', async (password, confirm, text) => {
    const { bridge, user } = await mount(new FakeBridge().on('signup', { id: 'u1', email: 'a@b.co', name: null }));
    await toSignup(user);
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'a@b.co' } });
    fireEvent.change(screen.getByLabelText('Password (min 8 chars)'), { target: { value: password } });
    fireEvent.change(screen.getByLabelText('Confirm Password'), { target: { value: confirm } });
    // Straight to the handler: the web view's own field checks are not what is tested here.
    fireEvent.submit(form());
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(bridge.callsOf('signup')).toEqual([]);
    expect((submitButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it('gives the fields their ids, labels and the web form constraints of each mode', async () => {
    const { user } = await mount();
    const password = screen.getByLabelText('Password') as HTMLInputElement;
    expect(password.id).toBe('password');
    expect(password.required).toBe(true);
    expect(password.minLength).toBe(-1);
    expect(password.placeholder).toBe('••••••••');
    const email = screen.getByLabelText('Email') as HTMLInputElement;
    expect([email.id, email.type, email.required]).toEqual(['email', 'email', true]);
    expect(screen.queryByLabelText('Name (optional)')).toBeNull();

    await toSignup(user);
    expect((screen.getByLabelText('Password (min 8 chars)') as HTMLInputElement).minLength).toBe(8);
    const confirm = screen.getByLabelText('Confirm Password') as HTMLInputElement;
    expect([confirm.id, confirm.type, confirm.required]).toEqual(['confirmPassword', 'password', true]);
    const name = screen.getByLabelText('Name (optional)') as HTMLInputElement;
    expect([name.id, name.required, name.placeholder]).toEqual(['name', false, 'Your name']);
  });

  it('switching the mode clears the messages and the confirmation but keeps the rest', async () => {
    const { user } = await mount(new FakeBridge().fail('login', 'Authentication failed: HTTP 401 Unauthorized: no'));
    await toSignup(user);
    await user.type(screen.getByLabelText('Name (optional)'), 'Ada');
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password (min 8 chars)'), 'secret-pw');
    await user.type(screen.getByLabelText('Confirm Password'), 'secret-pw');
    expect(screen.getByText(/^By creating an account, you agree to our/)).toBeTruthy();
    expect(screen.getByText('Already have an account?')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    expect(screen.getByRole('heading', { name: 'Welcome to Talvex' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await settle();
    expect(screen.getByRole('alert')).toBeTruthy();

    await toSignup(user);
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByLabelText('Confirm Password') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Password (min 8 chars)') as HTMLInputElement).value).toBe('secret-pw');
    expect((screen.getByLabelText('Name (optional)') as HTMLInputElement).value).toBe('Ada');
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ada@example.com');
  });

  it('opens the provider page in the browser each time, then shows the notice and a later oauth_error above it', async () => {
    const bridge = new FakeBridge().on('get_oauth_url', (args: Record<string, unknown>) => OAUTH_URL.replace('google', String(args.provider))).on('plugin:shell|open', null);
    const { onLoginSuccess, user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'Google' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Google' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    expect(bridge.callsOf('get_oauth_url')).toEqual([{ provider: 'google' }, { provider: 'google' }, { provider: 'github' }]);
    expect(bridge.callsOf('plugin:shell|open')).toEqual([{ path: OAUTH_URL }, { path: OAUTH_URL }, { path: OAUTH_URL.replace('google', 'github') }]);
    expect(within(screen.getByRole('status')).getByText(BROWSER_NOTICE)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Google' }) as HTMLButtonElement).disabled).toBe(false);

    act(() => bridge.emit('oauth_error', 'Missing tokens in callback URL'));
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Missing tokens in callback URL');
    expect(alert.compareDocumentPosition(screen.getByRole('status')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(onLoginSuccess).not.toHaveBeenCalled();

    // Asking again clears the error and leaves the notice.
    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(within(screen.getByRole('status')).getByText(BROWSER_NOTICE)).toBeTruthy();
  });

  it('cancels the waiting browser sign-in, says so, and starts a fresh one on the next press', async () => {
    const bridge = new FakeBridge().on('get_oauth_url', OAUTH_URL).on('plugin:shell|open', null).on('cancel_oauth_sign_in', null);
    const { user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    await user.click(within(screen.getByRole('status')).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(bridge.callsOf('cancel_oauth_sign_in')).toEqual([{}]);
    expect(screen.getByRole('status').textContent).toBe(CANCELLED_NOTICE);
    expect(screen.queryByText(BROWSER_NOTICE)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    expect(bridge.callsOf('get_oauth_url')).toHaveLength(2);
    expect(screen.getAllByRole('status')).toHaveLength(1);
    expect(within(screen.getByRole('status')).getByText(BROWSER_NOTICE)).toBeTruthy();
  });

  it('replaces the cancel notice by the refusal of the cancelled sign-in\'s link', async () => {
    const bridge = new FakeBridge().on('get_oauth_url', OAUTH_URL).on('plugin:shell|open', null).on('cancel_oauth_sign_in', null);
    const { user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    act(() => bridge.emit('oauth_error', 'This sign-in was cancelled - please sign in again'));
    expect(screen.getByRole('alert').textContent).toBe('This sign-in was cancelled - please sign in again');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('comes back from the wait when it ends: out of time with the reason, or when the link came', async () => {
    const bridge = new FakeBridge().on('get_oauth_url', OAUTH_URL).on('plugin:shell|open', null);
    const { onLoginSuccess, user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'Google' }));
    await settle();
    act(() => {
      bridge.emit('oauth_error', 'Sign-in request expired - please try again');
      bridge.emit('oauth_wait_ended', null);
    });
    expect(screen.getByRole('alert').textContent).toBe('Sign-in request expired - please try again');
    expect(screen.queryByRole('status')).toBeNull();
    for (const provider of ['Google', 'GitHub']) expect((screen.getByRole('button', { name: provider }) as HTMLButtonElement).disabled).toBe(false);

    await user.click(screen.getByRole('button', { name: 'Google' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => {
      bridge.emit('oauth_wait_ended', null);
      bridge.emit('oauth_success', { id: 'u1', email: 'a@b.co', name: null });
    });
    expect(screen.queryByRole('status')).toBeNull();
    expect(onLoginSuccess).toHaveBeenCalledTimes(1);
  });

  it('shows a failing cancel in the red box', async () => {
    const bridge = new FakeBridge().on('get_oauth_url', OAUTH_URL).on('plugin:shell|open', null).fail('cancel_oauth_sign_in', 'Command cancel_oauth_sign_in not found');
    const { user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'GitHub' }));
    await settle();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Command cancel_oauth_sign_in not found');
  });

  it.each<[CommandName, string]>([
    ['get_oauth_url', 'Authentication failed: Invalid OAuth provider: google'],
    ['plugin:shell|open', 'Scoped command argument at position 0 was found, but failed regex validation'],
  ])('shows a failing %s in the red box and no notice', async (failing, text) => {
    const bridge = new FakeBridge().on('get_oauth_url', OAUTH_URL).on('plugin:shell|open', null).fail(failing, text);
    const { user } = await mount(bridge);
    await user.click(screen.getByRole('button', { name: 'Google' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(screen.queryByRole('status')).toBeNull();
    expect((screen.getByRole('button', { name: 'Google' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('calls onLoginSuccess for every oauth_success, also during a password attempt, and clears busy on oauth_error', async () => {
    const answer = deferred<User>();
    const { bridge, onLoginSuccess, user } = await mount(new FakeBridge().on('login', () => answer.promise));
    act(() => bridge.emit('oauth_success', { id: 'u1', email: 'a@b.co', name: null }));
    await user.type(screen.getByLabelText('Email'), 'a@b.co');
    await user.type(screen.getByLabelText('Password'), 'x');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await settle();
    act(() => bridge.emit('oauth_success', { id: 'u1', email: 'a@b.co', name: null }));
    expect(onLoginSuccess).toHaveBeenCalledTimes(2);
    act(() => bridge.emit('oauth_error', 'Invalid response: No user data after validation'));
    expect((submitButton() as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe('Invalid response: No user data after validation');
    answer.reject('Network error: gone');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Network error: gone');
  });

  it('shows outside text as text, never as markup', async () => {
    const text = 'Authentication failed: HTTP 500 Internal Server Error: <img src=x onerror="alert(1)"><b>down</b>';
    const { user } = await mount(new FakeBridge().fail('login', text));
    await user.type(screen.getByLabelText('Email'), 'a@b.co');
    await user.type(screen.getByLabelText('Password'), 'x');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe(text);
    expect(alert.querySelector('img, b')).toBeNull();
  });

  it('links the terms and the privacy policy for a new window and removes its listeners when it goes', async () => {
    const { bridge, view } = await mount();
    const legal = screen.getByText(/^By signing in, you agree to our/);
    expect(legal.textContent).toBe('By signing in, you agree to our Terms and Privacy Policy');
    for (const [name, path] of [['Terms', '/terms'], ['Privacy Policy', '/privacy']]) {
      const link = within(legal).getByRole('link', { name }) as HTMLAnchorElement;
      expect(link.target).toBe('_blank');
      expect(new URL(link.href).pathname).toBe(path);
      expect(new URL(link.href).protocol).toBe('https:');
    }
    expect(screen.getByRole('img', { name: 'Talvex' }).getAttribute('src')).toBe('/icon.png');
    expect(bridge.listenerCount('oauth_success')).toBe(1);
    expect(bridge.listenerCount('oauth_error')).toBe(1);
    expect(bridge.listenerCount('oauth_wait_ended')).toBe(1);
    view.unmount();
    await act(async () => {});
    expect(bridge.listenerCount()).toBe(0);
  });
});

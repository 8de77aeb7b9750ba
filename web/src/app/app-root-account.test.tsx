// The account road through the root: sign-in screen, sign-in, the profile tab, a name change,
// sign-out and a sign-out that could not be saved.
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { EMPTY_STATS } from '../testing/records';
import { DEFAULT_SETTINGS, type User } from '../lib/types';

vi.mock('./views', async (original) => ({ ...(await original<typeof import('./views')>()), HomeView: () => null }));
const { AppRoot } = await import('./app-root');

const ADA: User = { id: 'u1', email: 'ada@example.com', name: 'Ada' };

function bridge(signedIn: User | null) {
  let current = signedIn;
  const fake = new FakeBridge()
    .install()
    .on('get_settings', { ...DEFAULT_SETTINGS })
    .on('get_current_user', () => current)
    .on('reset_recording', null)
    .on('get_transcription_stats', EMPTY_STATS)
    .on('plugin:window|is_maximized', false)
    .on('login', () => {
      current = ADA;
      return ADA;
    })
    .on('logout', () => {
      current = null;
      return null;
    })
    .on('update_user_name', null);
  return fake;
}

// Renders the root and waits, on real timers (so that user-event and the promises run as in the
// page), past the splash to the screen it lands on: the sign-in form, or the main navigation.
async function start(landing: 'sign-in' | 'main') {
  render(<AppRoot />);
  if (landing === 'sign-in') await screen.findByLabelText('Email', {}, { timeout: 5000 });
  else await screen.findByRole('navigation', { name: 'Main' }, { timeout: 5000 });
}

describe('AppRoot account road', { timeout: 30000 }, () => {
  beforeEach(() => {
    for (const method of ['log', 'debug', 'info', 'warn'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  });

  it('signs in, renames the profile, signs out', async () => {
    const fake = bridge(null);
    await start('sign-in');
    const user = userEvent.setup({ delay: null });
    await user.type(screen.getByLabelText('Email'), 'ada@example.com');
    await user.type(screen.getByLabelText('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    await screen.findByRole('navigation', { name: 'Main' });
    expect(fake.callsOf('get_current_user')).toHaveLength(2);

    await user.click(screen.getByRole('button', { name: 'Profile' }));
    await user.click(screen.getByRole('button', { name: 'Edit name' }));
    await user.clear(screen.getByRole('textbox', { name: 'Name' }));
    await user.type(screen.getByRole('textbox', { name: 'Name' }), 'Ada L.{Enter}');
    expect(await screen.findByText('Ada L.')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: 'Sign Out' }));
    expect(await screen.findByRole('heading', { name: 'Welcome to Talvex' })).toBeTruthy();
    expect(fake.callsOf('logout')).toEqual([{}]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // The picture behind both screens is decoded for one element: the splash must not take its
  // backdrop with it when the sign-in screen replaces it.
  it('keeps the splash backdrop element for the sign-in screen', async () => {
    bridge(null);
    const { container } = render(<AppRoot />);
    const backdrop = container.querySelector('.splash-backdrop');
    expect(backdrop).not.toBeNull();
    expect(screen.getByText('Loading...')).toBeTruthy();
    await screen.findByLabelText('Email', {}, { timeout: 5000 });
    expect(container.querySelector('.splash-backdrop')).toBe(backdrop);
    expect(backdrop!.contains(screen.getByLabelText('Email'))).toBe(true);
  });

  it('shows a sign-out that could not be saved on the sign-in screen', async () => {
    bridge(ADA).fail('logout', 'Invalid response: Permission denied');
    await start('main');
    const user = userEvent.setup({ delay: null });
    await user.click(screen.getByRole('button', { name: 'Profile' }));
    await user.click(screen.getByRole('button', { name: 'Sign Out' }));
    await screen.findByRole('heading', { name: 'Welcome to Talvex' });
    expect(screen.getByRole('alert').textContent).toBe('Sign out failed: Invalid response: Permission denied');
  });
});

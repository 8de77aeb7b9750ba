import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '../../testing/async';
import { FakeBridge } from '../../testing/fake-bridge';
import type { User } from '../../lib/types';
import { avatarLetter, firstCharacters, ProfileView } from './profile-view';

const ADA: User = { id: 'u1', email: 'ada@example.com', name: 'Ada' };

function mount(user: User | null = ADA, bridge = new FakeBridge()) {
  bridge.install();
  const onLogout = vi.fn();
  const onUserNameUpdate = vi.fn();
  const view = render(<ProfileView user={user} onLogout={onLogout} onUserNameUpdate={onUserNameUpdate} />);
  return { bridge, onLogout, onUserNameUpdate, view, events: userEvent.setup({ delay: null }) };
}

const nameField = () => screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
const saveButton = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;

// A lone surrogate: half of a character written as two UTF-16 units.
const hasLoneSurrogate = (text: string) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);

describe('firstCharacters', () => {
  it.each([
    ['abc', 2, 'ab'],
    ['abc', 5, 'abc'],
    ['😀😀😀', 2, '😀😀'],
    ['a'.repeat(49) + '😀b', 50, 'a'.repeat(49) + '😀'],
    ['', 50, ''],
  ])('keeps the first characters of %j up to %i', (text, max, kept) => {
    expect(firstCharacters(text, max)).toBe(kept);
  });
});

describe('avatarLetter', () => {
  it.each([
    [{ ...ADA, name: 'Ada' }, 'A'],
    [{ ...ADA, name: 'ada' }, 'a'],
    [{ ...ADA, name: null }, 'A'],
    [{ ...ADA, name: '', email: 'zed@example.com' }, 'Z'],
    [{ ...ADA, name: '😀 Sam' }, '😀'],
  ])('of %j is %j', (user, letter) => {
    expect(avatarLetter(user)).toBe(letter);
  });
});

// Typing through user-event is slow on a busy machine; the bound is generous.
describe('ProfileView', { timeout: 20000 }, () => {
  it('shows the account: avatar letter, name or "User", e-mail address', () => {
    const { view } = mount();
    expect(screen.getByRole('heading', { name: 'Profile', level: 1 })).toBeTruthy();
    expect(screen.getByText('Your account information and actions')).toBeTruthy();
    expect(screen.getByText('Your details and account actions')).toBeTruthy();
    expect(screen.getByText('Ada')).toBeTruthy();
    expect(screen.getByText('ada@example.com')).toBeTruthy();
    expect(document.querySelector('.profile-avatar')?.textContent).toBe('A');

    view.rerender(<ProfileView user={{ ...ADA, name: null }} onLogout={vi.fn()} onUserNameUpdate={vi.fn()} />);
    expect(screen.getByText('User')).toBeTruthy();
    view.rerender(<ProfileView user={null} onLogout={vi.fn()} onUserNameUpdate={vi.fn()} />);
    expect(screen.getByText('Not signed in')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Edit name' })).toBeNull();
  });

  it('edits the name in place and saves it without the blanks around it, on Enter', async () => {
    const { bridge, onUserNameUpdate, events } = mount(ADA, new FakeBridge().on('update_user_name', null));
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    expect(nameField().value).toBe('Ada');
    expect(document.activeElement).toBe(nameField());
    expect(nameField().placeholder).toBe('Your name');
    await events.clear(nameField());
    await events.type(nameField(), '  Ada Lovelace  {Enter}');
    await settle();
    expect(bridge.callsOf('update_user_name')).toEqual([{ name: 'Ada Lovelace' }]);
    expect(onUserNameUpdate).toHaveBeenCalledWith('Ada Lovelace');
    expect(screen.queryByRole('textbox', { name: 'Name' })).toBeNull();
  });

  // The account server down: the new name stands here and the view says where it is kept; the
  // next rename that reaches the account takes the notice away.
  it('says when the new name is kept on this computer only', async () => {
    const notice = 'The account could not be reached: the new name is kept on this computer only';
    const bridge = new FakeBridge().on('update_user_name', notice);
    const { onUserNameUpdate, events } = mount(ADA, bridge);
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.clear(nameField());
    await events.type(nameField(), 'Ada King{Enter}');
    await settle();
    expect(onUserNameUpdate).toHaveBeenCalledWith('Ada King');
    expect(screen.getByRole('status').textContent).toBe(`${notice}.`);
    bridge.on('update_user_name', null);
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    expect(screen.queryByRole('status')).toBeNull();
    await events.type(nameField(), '{Enter}');
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['sixty letters', 'x'.repeat(60), 'x'.repeat(50)],
    ['emoji across the cut', 'a'.repeat(49) + '😀😀😀', 'a'.repeat(49) + '😀'],
    ['only emoji', '👩‍💻'.repeat(20), [...'👩‍💻'.repeat(20)].slice(0, 50).join('')],
  ])('keeps the first 50 characters of a pasted text (%s), never half a character', async (_, pasted, kept) => {
    const { events } = mount();
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.clear(nameField());
    await events.click(nameField());
    await events.paste(pasted);
    expect(nameField().value).toBe(kept);
    expect([...nameField().value]).toHaveLength(Math.min(50, [...pasted].length));
    expect(hasLoneSurrogate(nameField().value)).toBe(false);
  });

  it('will not save blanks: Save is disabled and Enter does nothing', async () => {
    const { bridge, events } = mount(ADA, new FakeBridge().on('update_user_name', null));
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.clear(nameField());
    await events.type(nameField(), '   {Enter}');
    await settle();
    expect(saveButton().disabled).toBe(true);
    expect(bridge.callsOf('update_user_name')).toEqual([]);
    expect(nameField().value).toBe('   ');
  });

  it('leaves the field open with the typed name after a failed save, and only tells the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onUserNameUpdate, events } = mount(ADA, new FakeBridge().fail('update_user_name', 'Not authenticated - please log in'));
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.clear(nameField());
    await events.type(nameField(), 'Grace');
    await events.click(saveButton());
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to update name', 'Not authenticated - please log in');
    expect(nameField().value).toBe('Grace');
    expect(nameField().disabled).toBe(false);
    expect(onUserNameUpdate).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('disables the field and Save while saving; Cancel still ends editing and the save still counts', async () => {
    const answer = deferred<null>();
    const { onUserNameUpdate, events } = mount(ADA, new FakeBridge().on('update_user_name', () => answer.promise));
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.type(nameField(), ' B');
    await events.click(saveButton());
    await settle();
    expect(nameField().disabled).toBe(true);
    expect(saveButton().disabled).toBe(true);
    await events.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('textbox', { name: 'Name' })).toBeNull();
    answer.resolve(null);
    await settle();
    expect(onUserNameUpdate).toHaveBeenCalledWith('Ada B');
  });

  it('cancels with Escape and starts the next edit from the current name', async () => {
    const { bridge, events, view } = mount(ADA, new FakeBridge().on('update_user_name', null));
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    await events.type(nameField(), 'zzz{Escape}');
    expect(screen.queryByRole('textbox', { name: 'Name' })).toBeNull();
    expect(bridge.callsOf('update_user_name')).toEqual([]);
    view.rerender(<ProfileView user={{ ...ADA, name: null }} onLogout={vi.fn()} onUserNameUpdate={vi.fn()} />);
    await events.click(screen.getByRole('button', { name: 'Edit name' }));
    expect(nameField().value).toBe('');
  });

  it('signs out at once without a question and opens the account page in a new window', async () => {
    const { bridge, onLogout, events } = mount(ADA, new FakeBridge().on('get_account_url', 'https://talvex.test/account'));
    await events.click(screen.getByRole('button', { name: 'Sign Out' }));
    await settle();
    expect(onLogout).toHaveBeenCalledTimes(1);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['get_account_url']);
    const manage = screen.getByRole('link', { name: 'Manage Account' }) as HTMLAnchorElement;
    expect(manage.target).toBe('_blank');
    expect(manage.href).toBe('https://talvex.test/account');
  });

  it.each([
    ['an empty address', (b: FakeBridge) => b.on('get_account_url', '')],
    ['a failed question', (b: FakeBridge) => b.fail('get_account_url', 'poisoned lock: another task failed inside')],
  ])('offers no "Manage Account" where the build has no account page (%s)', async (_, answer) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    mount(ADA, answer(new FakeBridge()));
    await settle();
    expect(screen.queryByRole('link', { name: 'Manage Account' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign Out' })).toBeTruthy();
  });
});

import { describe, expect, it } from 'vitest';
import { badgeText, buildNotifications, fixedNotifications, markAllStoredRead, markStoredRead } from './notifications';

const fixed = () => fixedNotifications('Ctrl+Space', 'Ctrl+Alt+Space');

describe('notifications', () => {
  it.each([
    [0, null],
    [1, '1'],
    [9, '9'],
    [10, '9+'],
    [42, '9+'],
  ])('%i unread show the badge %j', (count, badge) => expect(badgeText(count)).toBe(badge));

  it.each([
    [99, []],
    [100, ['milestone-100']],
    [777, ['milestone-100', 'milestone-500', 'milestone-777']],
    [10000, ['milestone-100', 'milestone-500', 'milestone-777', 'milestone-1000', 'milestone-1337', 'milestone-2000', 'milestone-5000', 'milestone-5555', 'milestone-10000']],
  ])('with %i words lists the milestones %j after the update and before the fixed items', (words, milestones) => {
    const ids = buildNotifications(fixed(), words, { version: '2.0.0', body: null }).map((n) => n.id);
    expect(ids).toEqual(['update-2.0.0', ...milestones, 'welcome', 'release-0.1.0', 'tip-voice-commands']);
  });

  it('builds the welcome text from the shortcuts and the update text from its body', () => {
    expect(fixed()[0].message).toBe('Press Ctrl+Space (hold) for push-to-talk or Ctrl+Alt+Space to toggle recording.');
    const [withBody] = buildNotifications([], 0, { version: '1.1.0', body: 'Faster' });
    const [without] = buildNotifications([], 0, { version: '1.1.0', body: '' });
    expect([withBody.title, withBody.message, withBody.time]).toEqual(['Update v1.1.0 Available', 'Faster', 'Now']);
    expect(without.message).toBe('A new version of Talvex is ready to install.');
  });

  it('reads the update as read by its stored id or the dismissed version, and a new version as unread', () => {
    localStorage.setItem('dismissedUpdateVersion', '1.1.0');
    expect(buildNotifications([], 0, { version: '1.1.0', body: null })[0].read).toBe(true);
    expect(buildNotifications([], 0, { version: '1.2.0', body: null })[0].read).toBe(false);
    markAllStoredRead(buildNotifications([], 0, { version: '1.2.0', body: null }));
    expect(JSON.parse(localStorage.getItem('readNotifications')!)).toEqual(['update-1.2.0']);
    expect(buildNotifications([], 0, { version: '1.2.0', body: null })[0].read).toBe(true);
    expect(buildNotifications([], 0, { version: '1.3.0', body: null })[0].read).toBe(false);
  });

  it('keeps unlisted stored ids when one item is marked, drops them on "mark all"', () => {
    localStorage.setItem('readNotifications', JSON.stringify(['gone']));
    markStoredRead('welcome');
    markStoredRead('welcome');
    expect(JSON.parse(localStorage.getItem('readNotifications')!)).toEqual(['gone', 'welcome']);
    markAllStoredRead(buildNotifications(fixed(), 0, null));
    expect(JSON.parse(localStorage.getItem('readNotifications')!)).toEqual(['welcome', 'release-0.1.0', 'tip-voice-commands']);
  });

  it.each(['not json', '{"a":1}', '5'])('reads a malformed stored list %j as empty', (stored) => {
    localStorage.setItem('readNotifications', stored);
    expect(buildNotifications(fixed(), 0, null).every((n) => !n.read)).toBe(true);
  });
});

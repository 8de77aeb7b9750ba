// The notification list of the main shell: fixed items, word-count milestones and the update.
import { readDismissedUpdateVersion, readReadNotifications, writeReadNotifications } from '../../lib/local-state';
import type { UpdateAvailable } from '../../lib/types';

export type NotificationType = 'welcome' | 'release' | 'tip' | 'milestone' | 'update';

export interface NotificationItem {
  id: string;
  type: NotificationType;
  title: string;
  message: string;
  time: string;
  read: boolean;
}

export function fixedNotifications(hotkeyPushToTalk: string, hotkeyToggle: string): NotificationItem[] {
  return [
    {
      id: 'welcome',
      type: 'welcome',
      title: 'Welcome to Talvex! \u{1F389}',
      message: `Press ${hotkeyPushToTalk} (hold) for push-to-talk or ${hotkeyToggle} to toggle recording.`,
      time: 'Just now',
      read: false,
    },
    {
      id: 'release-0.1.0',
      type: 'release',
      title: 'Version 0.1.0 Released!',
      message: 'First release with local Whisper transcription, global hotkeys, and clipboard integration.',
      time: 'Jan 2025',
      read: false,
    },
    {
      id: 'tip-voice-commands',
      type: 'tip',
      title: 'Pro Tip: Voice Commands \u{1F4A1}',
      message: 'Say "new line", "period", or "comma" while dictating for automatic formatting.',
      time: '1 day ago',
      read: false,
    },
  ];
}

export const MILESTONES: ReadonlyArray<{ words: number; title: string; message: string }> = [
  { words: 100, title: 'First 100 words! \u{1F3AF}', message: "You're off to a great start with voice dictation!" },
  { words: 500, title: '500 words dictated! \u270D\uFE0F', message: "That's basically a short story... narrated by you!" },
  { words: 777, title: 'Lucky 777 words! \u{1F3B0}', message: "Jackpot! You're on a roll with voice dictation." },
  { words: 1000, title: '1,000 words milestone! \u{1F3C6}', message: "A thousand words! You're becoming a dictation pro." },
  { words: 1337, title: '1337 words! \u{1F916}', message: "You're getting the hang of Talvex!" },
  { words: 2000, title: '2,000 words dictated! \u{1F31F}', message: "That's like narrating a full chapter of a novel!" },
  { words: 5000, title: '5,000 words! \u{1F525}', message: "Incredible progress! You've saved hours of typing." },
  { words: 5555, title: '5,555 words! \u{1F44F}', message: 'High fives all around! Amazing dedication.' },
  { words: 10000, title: '10,000 words! \u{1F38A}', message: "You're a voice dictation master! Keep flowing." },
];

// The list as shown: the update (when known), the reached milestones, then the fixed items.
export function buildNotifications(
  fixed: NotificationItem[],
  totalWords: number,
  update: UpdateAvailable | null,
): NotificationItem[] {
  const stored = new Set(readReadNotifications());
  const items: NotificationItem[] = [];
  if (update) {
    const id = `update-${update.version}`;
    items.push({
      id,
      type: 'update',
      title: `Update v${update.version} Available`,
      message: update.body ? update.body : 'A new version of Talvex is ready to install.',
      time: 'Now',
      read: stored.has(id) || readDismissedUpdateVersion() === update.version,
    });
  }
  for (const m of MILESTONES) {
    if (m.words > totalWords) continue;
    const id = `milestone-${m.words}`;
    items.push({ id, type: 'milestone', title: m.title, message: m.message, time: 'Achievement', read: stored.has(id) });
  }
  for (const item of fixed) items.push({ ...item, read: item.read || stored.has(item.id) });
  return items;
}

export function markStoredRead(id: string): void {
  const ids = readReadNotifications();
  if (!ids.includes(id)) ids.push(id);
  writeReadNotifications(ids);
}

export function markAllStoredRead(items: NotificationItem[]): void {
  writeReadNotifications(items.map((i) => i.id));
}

export function badgeText(unread: number): string | null {
  if (unread <= 0) return null;
  return unread > 9 ? '9+' : String(unread);
}

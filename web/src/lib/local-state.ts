// The only code that touches the web view's local storage (shared by both windows).
const THEME = 'theme';
const READ_NOTIFICATIONS = 'readNotifications';
const DISMISSED_UPDATE = 'dismissedUpdateVersion';

export function readTheme(): string | null {
  return localStorage.getItem(THEME);
}

export function writeTheme(theme: 'dark' | 'light'): void {
  localStorage.setItem(THEME, theme);
}

// The ids of the notifications marked read; a missing or malformed value reads as none.
export function readReadNotifications(): string[] {
  const text = localStorage.getItem(READ_NOTIFICATIONS);
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function writeReadNotifications(ids: string[]): void {
  localStorage.setItem(READ_NOTIFICATIONS, JSON.stringify(ids));
}

export function readDismissedUpdateVersion(): string | null {
  return localStorage.getItem(DISMISSED_UPDATE);
}

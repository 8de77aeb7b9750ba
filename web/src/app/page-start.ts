// The start of a page, before its first render. In both windows the stored theme is applied, so
// that the first paint already has it. In window "main" the three start calls go out one after
// the other without waiting (the settings, the session probe, the reset of the recording), so
// that the back end answers while the first view is drawn; the main window takes their answers
// when it mounts.
import { callCommand } from '../lib/bridge';
import { readTheme } from '../lib/local-state';
import { applyTheme } from '../lib/theme';
import type { Settings, User } from '../lib/types';

export type PageView = 'main' | 'overlay';

// "overlay" for the page of window overlay (query parameter window=overlay), else "main".
export function viewFromUrl(): PageView {
  return new URLSearchParams(window.location.search).get('window') === 'overlay' ? 'overlay' : 'main';
}

export interface StartCalls {
  settings: Promise<Settings>;
  user: Promise<User | null>;
}

let sentEarly: StartCalls | null = null;

function sendStartCalls(): StartCalls {
  const settings = callCommand('get_settings');
  const user = callCommand('get_current_user');
  callCommand('reset_recording').catch(() => {});
  // The window handles both outcomes once it takes the calls; a failure that comes first (nobody
  // is signed in) is not an unhandled rejection in the meantime.
  settings.catch(() => {});
  user.catch(() => {});
  return { settings, user };
}

// Called once per page, before the first render.
export function startPage(): void {
  applyTheme(readTheme() === 'dark');
  if (viewFromUrl() === 'main') sentEarly = sendStartCalls();
}

// The start calls for the main window that is mounting: those that startPage sent, or new ones
// when it sent none (or a window took them already).
export function takeStartCalls(): StartCalls {
  const calls = sentEarly ?? sendStartCalls();
  sentEarly = null;
  return calls;
}

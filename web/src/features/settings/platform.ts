// The one platform fact the settings texts depend on. This build runs on Linux desktops.
export const PLATFORM = 'linux' as 'windows' | 'linux';

// The title of the autostart card: the system's own name for starting with the session.
export const AUTOSTART_TITLE = PLATFORM === 'windows' ? 'Start with Windows' : 'Start at login';

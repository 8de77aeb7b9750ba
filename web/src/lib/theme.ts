import { writeTheme } from './local-state';

export const DARK_THEME_ID = 'dark-theme-stylesheet';

// Adds or removes the dark style sheet and stores the choice.
export function applyTheme(dark: boolean): void {
  const existing = document.getElementById(DARK_THEME_ID);
  if (dark) {
    if (!existing) {
      const link = document.createElement('link');
      link.id = DARK_THEME_ID;
      link.rel = 'stylesheet';
      link.href = '/dark-theme.css';
      document.head.appendChild(link);
    }
    writeTheme('dark');
  } else {
    existing?.remove();
    writeTheme('light');
  }
}

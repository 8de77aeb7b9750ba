import { describe, expect, it } from 'vitest';
import { applyTheme, DARK_THEME_ID } from './theme';

describe('applyTheme', () => {
  it('adds the dark sheet once, removes it again, and stores each choice', () => {
    applyTheme(true);
    applyTheme(true);
    const links = document.querySelectorAll(`#${DARK_THEME_ID}`);
    expect(links).toHaveLength(1);
    expect(links[0].getAttribute('href')).toBe('/dark-theme.css');
    expect(links[0].getAttribute('rel')).toBe('stylesheet');
    expect(links[0].parentElement).toBe(document.head);
    expect(localStorage.getItem('theme')).toBe('dark');

    applyTheme(false);
    applyTheme(false);
    expect(document.getElementById(DARK_THEME_ID)).toBeNull();
    expect(localStorage.getItem('theme')).toBe('light');
  });
});

// Every text that reports a state (the status bar, the settings' message lines and marks, the
// toasts, the log viewer's tags and rows) must stay readable in both themes: a contrast ratio of
// at least 4.5 to its background, read from the style sheets themselves.
import { describe, expect, it } from 'vitest';
import { ThemeSheets, contrastRatio, over, parseColour, type Rgba } from '../testing/css-colours';

// [what, the text's selector, its backgrounds from the nearest outwards; the outermost one
// that is not fully opaque is laid over the page's white]
const PAIRS: [string, string, string[]][] = [
  ['status bar text', '.status-bar', ['.status-bar']],
  ['status bar hint', '.status-hint', ['.status-bar']],
  ['status bar key cap', '.keycap', ['.keycap']],
  ['version chip', '.version-chip', ['.status-bar']],
  ['update chip', '.update-chip', ['.status-bar']],
  ['"Recording..."', '.status-strong', ['.status-bar.recording', '.status-bar']],
  ['recording hint', '.status-bar.recording .status-hint', ['.status-bar.recording', '.status-bar']],
  ['"Transcribing..."', '.status-strong', ['.status-bar.transcribing', '.status-bar']],
  ['transcribing hint', '.status-hint', ['.status-bar.transcribing', '.status-bar']],
  ['success status', '.status-message.success', ['.status-bar']],
  ['info status', '.status-message.info', ['.status-bar']],
  ['error status', '.status-message.error', ['.status-bar']],
  ['settings message line', '.st-message', ['.st-card']],
  ['settings failed message', '.st-message.failed', ['.st-card']],
  ['import result', '.st-success-box', ['.st-success-box', '.st-card']],
  ['recogniser "Installed"', '.st-installed', ['.st-card']],
  ['model "Downloaded"', '.st-downloaded', ['.st-model.downloaded', '.st-card']],
  ['download failure', '.st-failure', ['.st-card']],
  ['warning badge', '.st-badge.warning', ['.st-badge.warning']],
  ['success toast', '.toast', ['.toast.success']],
  ['error toast', '.toast', ['.toast.error']],
  ['info toast', '.toast.info', ['.toast.info']],
  ['frontend source tag', '.log-source.frontend', ['.log-source.frontend', '.logs-pane']],
  ['backend source tag', '.log-source.backend', ['.log-source.backend', '.logs-pane']],
  ['source tag in an error row', '.log-source.backend', ['.log-source.backend', '.log-row.level-error', '.logs-pane']],
  ['log time', '.log-time', ['.logs-pane']],
  ['log message', '.log-message', ['.logs-pane']],
  ['error log message', '.log-row.level-error .log-message', ['.log-row.level-error', '.logs-pane']],
  ['warning log message', '.log-row.level-warn .log-message', ['.logs-pane']],
  ['debug log message', '.log-row.level-debug .log-message', ['.logs-pane']],
];

function background(sheets: ThemeSheets, selectors: string[]): Rgba {
  const page = sheets.variable('white');
  return selectors.reduceRight((below, selector) => over(sheets.colour(selector, 'background'), below), page);
}

describe.each(['light', 'dark'] as const)('status colours in the %s theme', (theme) => {
  const sheets = new ThemeSheets(theme);
  it.each(PAIRS)('%s is readable', (_, text, backgrounds) => {
    const bg = background(sheets, backgrounds);
    const ratio = contrastRatio(over(sheets.colour(text, 'color'), bg), bg);
    expect(ratio, `${text} on ${backgrounds.join(' over ')}`).toBeGreaterThanOrEqual(4.5);
  });
});

describe('contrast measure', () => {
  const colour = (text: string) => parseColour(text, new Map([['white', '255 255 255'], ['ink', '17 24 39']]))!;
  it.each([
    ['#000', '#fff', 21],
    ['#fff', '#fff', 1],
    ['#4ade80', '#ffffff', 1.79],
    ['#16a34a', 'rgb(var(--white))', 3.3],
    ['rgb(var(--ink))', '#f9fafb', 16.98],
  ])('%s on %s is %s:1', (fg, bg, expected) => {
    expect(contrastRatio(colour(fg), colour(bg))).toBeCloseTo(expected, 1);
  });

  it('lays a translucent colour over the one below', () => {
    expect(over(colour('rgb(239 68 68 / 0.5)'), colour('#ffffff'))).toEqual({ r: 247, g: 161.5, b: 161.5, a: 1 });
    expect(colour('rgba(17, 24, 39, 0.9)')).toEqual({ r: 17, g: 24, b: 39, a: 0.9 });
    expect(colour('rgb(var(--white) / 0.25)')).toEqual({ r: 255, g: 255, b: 255, a: 0.25 });
  });
});

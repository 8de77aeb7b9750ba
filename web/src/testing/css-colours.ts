// Reads the colours that the style sheets give an element, in the light or the dark theme, and
// measures how well text stands out from its background (WCAG 2 contrast ratio). Only for tests:
// it understands the forms our sheets use (#rgb, #rrggbb, rgb() of a colour variable with or without "/ a",
// rgb(r g b / a), rgba(r, g, b, a)) and plain rules, one selector list per rule.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

export type Theme = 'light' | 'dark';
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

type Rules = Map<string, Map<string, string>>;

const webRoot = join(__dirname, '..', '..');

function cssFiles(dir: string): string[] {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return cssFiles(path);
      return name.endsWith('.css') ? [path] : [];
    });
}

const stripComments = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, '');
const normalise = (selector: string) => selector.trim().replace(/\s+/g, ' ');

// selector -> property -> value; a later rule for the same selector and property wins.
export function parseRules(css: string, into: Rules = new Map()): Rules {
  for (const match of stripComments(css).matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const declarations = [...match[2].matchAll(/([a-z0-9-]+)\s*:\s*([^;]+)/g)];
    for (const selector of match[1].split(',').map(normalise)) {
      const properties = into.get(selector) ?? new Map<string, string>();
      for (const [, property, value] of declarations) properties.set(property, value.trim());
      into.set(selector, properties);
    }
  }
  return into;
}

function variables(rules: Rules): Map<string, string> {
  const out = new Map<string, string>();
  for (const [property, value] of rules.get(':root') ?? []) {
    if (property.startsWith('--')) out.set(property.slice(2), value);
  }
  return out;
}

// The colour of a declaration value, or null when the value holds no colour we can read.
export function parseColour(value: string, vars: Map<string, string>): Rgba | null {
  const hex = value.match(/#([0-9a-f]{3,8})\b/i);
  if (hex) {
    let digits = hex[1];
    if (digits.length === 3 || digits.length === 4) digits = [...digits].map((d) => d + d).join('');
    const n = (i: number) => parseInt(digits.slice(i, i + 2), 16);
    return { r: n(0), g: n(2), b: n(4), a: digits.length === 8 ? n(6) / 255 : 1 };
  }
  const fn = value.match(/rgba?\(([^)]*\)?[^)]*)\)/);
  if (!fn) return null;
  const body = fn[1].replace(/var\(--([a-z0-9-]+)\)/g, (_, name: string) => {
    const resolved = vars.get(name);
    if (resolved === undefined) throw new Error(`undefined colour variable --${name}`);
    return resolved;
  });
  const [channels, alpha] = body.includes('/') ? body.split('/') : [body, undefined];
  const numbers = channels.split(/[\s,]+/).filter(Boolean).map(Number);
  const a = alpha !== undefined ? Number(alpha.trim()) : numbers.length === 4 ? numbers[3] : 1;
  if (numbers.length < 3 || numbers.some(Number.isNaN) || Number.isNaN(a)) return null;
  return { r: numbers[0], g: numbers[1], b: numbers[2], a };
}

export const over = (top: Rgba, below: Rgba): Rgba => ({
  r: top.r * top.a + below.r * (1 - top.a),
  g: top.g * top.a + below.g * (1 - top.a),
  b: top.b * top.a + below.b * (1 - top.a),
  a: 1,
});

function luminance({ r, g, b }: Rgba): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The WCAG 2 contrast ratio of two opaque colours, from 1 to 21.
export function contrastRatio(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The style sheets of the page in one theme: the main sheet (every .css under src), then, for the
// dark theme, /dark-theme.css on top, as the page adds it after the main sheet.
export class ThemeSheets {
  private readonly rules: Rules;
  private readonly vars: Map<string, string>;

  constructor(readonly theme: Theme) {
    this.rules = new Map();
    for (const file of cssFiles(join(webRoot, 'src'))) parseRules(readFileSync(file, 'utf8'), this.rules);
    if (theme === 'dark') parseRules(readFileSync(join(webRoot, 'public', 'dark-theme.css'), 'utf8'), this.rules);
    this.vars = variables(this.rules);
  }

  // The colour that `property` (color, or background, read from background-color, background or
  // the first colour of background-image) of `selector` has; throws when the sheets give none, so
  // a renamed class fails the test.
  colour(selector: string, property: 'color' | 'background'): Rgba {
    const properties = this.rules.get(normalise(selector));
    const names = property === 'color' ? ['color'] : ['background-color', 'background', 'background-image'];
    for (const name of names) {
      const value = properties?.get(name);
      const colour = value === undefined ? null : parseColour(value, this.vars);
      if (colour) return colour;
    }
    throw new Error(`${selector} has no ${property} colour in the ${this.theme} theme`);
  }

  // The colour of a themed variable.
  variable(name: string): Rgba {
    const colour = parseColour(`rgb(var(--${name}))`, this.vars);
    if (!colour) throw new Error(`--${name} is not a colour`);
    return colour;
  }
}

// The two style sheets against the colour design: the light values in the main sheet, the dark
// ones in /dark-theme.css, the same 43 names in both, and no use of a colour variable that
// neither sheet defines (a misspelt name draws nothing and fails silently in the browser).
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const webRoot = join(__dirname, '..', '..');
const read = (path: string) => readFileSync(join(webRoot, path), 'utf8');

// name: [light, dark]
const THEMED: Record<string, [string, string]> = {
  'gray-50': ['249 250 251', '3 7 18'],
  'gray-100': ['243 244 246', '17 24 39'],
  'gray-200': ['229 231 235', '55 65 81'],
  'gray-300': ['209 213 219', '75 85 99'],
  'gray-400': ['156 163 175', '156 163 175'],
  'gray-500': ['107 114 128', '156 163 175'],
  'gray-600': ['75 85 99', '209 213 219'],
  'gray-700': ['55 65 81', '229 231 235'],
  'gray-800': ['31 41 55', '243 244 246'],
  'gray-900': ['17 24 39', '249 250 251'],
  'gray-950': ['3 7 18', '255 255 255'],
  white: ['255 255 255', '17 24 39'],
  black: ['0 0 0', '243 244 246'],
  'brand-50': ['240 249 255', '7 59 95'],
  'brand-100': ['224 242 254', '7 89 133'],
  'brand-200': ['186 230 253', '3 105 161'],
  'brand-300': ['125 211 252', '2 132 199'],
  'brand-400': ['56 189 248', '56 189 248'],
  'brand-500': ['14 165 233', '14 165 233'],
  'brand-600': ['2 132 199', '56 189 248'],
  'brand-700': ['3 105 161', '125 211 252'],
  'brand-800': ['7 89 133', '186 230 253'],
  'brand-900': ['12 74 110', '224 242 254'],
  'success-50': ['240 253 244', '10 60 35'],
  'success-100': ['220 252 231', '15 75 45'],
  'success-200': ['187 247 208', '22 101 60'],
  'success-500': ['34 197 94', '34 197 94'],
  'success-600': ['22 163 74', '74 222 128'],
  'success-700': ['21 128 61', '134 239 172'],
  'warning-50': ['255 251 235', '75 45 10'],
  'warning-100': ['254 243 199', '100 55 12'],
  'warning-200': ['253 230 138', '130 70 15'],
  'warning-600': ['217 119 6', '251 191 36'],
  'warning-700': ['180 83 9', '253 224 71'],
  'warning-800': ['146 64 14', '254 240 138'],
  'accent-50': ['250 245 255', '40 20 80'],
  'accent-100': ['243 232 255', '52 28 105'],
  'accent-200': ['233 213 255', '68 35 135'],
  'accent-500': ['168 85 247', '168 85 247'],
  'accent-600': ['147 51 234', '192 132 252'],
  'accent-700': ['126 34 206', '216 180 254'],
  'accent-800': ['107 33 168', '233 213 255'],
  'accent-900': ['88 28 135', '243 232 255'],
};

// Every custom property a sheet defines, in the order written.
function definitions(css: string): [string, string][] {
  return [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/--([a-z0-9-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]);
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(css|tsx?)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe('theme style sheets', () => {
  const light = new Map(definitions(read('src/styles/variables.css')));
  const dark = definitions(read('public/dark-theme.css'));

  it('define the 43 themed colours with their light and dark values', () => {
    expect(Object.keys(THEMED)).toHaveLength(43);
    for (const [name, [lightValue]] of Object.entries(THEMED)) expect([name, light.get(name)]).toEqual([name, lightValue]);
    expect(dark.map(([name]) => name)).toEqual(Object.keys(THEMED));
    for (const [name, value] of dark) expect([name, value]).toEqual([name, THEMED[name][1]]);
  });

  it('leave the fixed colours to the main sheet alone', () => {
    const fixed = [...light.keys()].filter((name) => /^(red|green|orange|amber|pink|purple|blue|yellow)-/.test(name));
    expect(fixed.length).toBeGreaterThan(0);
    expect(dark.filter(([name]) => fixed.includes(name))).toEqual([]);
    expect(light.get('red-500')).toBe('239 68 68');
    expect(light.get('green-800')).toBe('22 101 52');
  });

  it('use no variable that the main sheet does not define', () => {
    const unknown: string[] = [];
    for (const file of [...sourceFiles(join(webRoot, 'src')), join(webRoot, 'public', 'dark-theme.css')]) {
      for (const match of readFileSync(file, 'utf8').matchAll(/var\(--([a-z0-9-]+)/g)) {
        if (!light.has(match[1])) unknown.push(`${file.slice(webRoot.length + 1)}: --${match[1]}`);
      }
    }
    expect(unknown).toEqual([]);
  });
});

// Draws the two images of the front end, public/icon.png (512 × 512 RGBA) and
// public/background.png (960 × 540 RGB), from the SVG below. The pictures are rendered by the
// system Chromium and re-encoded with ImageMagick so that the colour types are exact.
// Run by hand (`npm run images`) after changing a drawing; the PNGs are committed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const publicDir = join(here, '..', 'public');
const convert = '/usr/bin/convert';

function iconSvg() {
  const bars = [70, 120, 170, 110, 60]
    .map((h, i) => `<rect x="${108 + i * 22}" y="${222 - h / 2}" width="12" height="${h}" rx="6"/>`)
    .join('');
  const lines = [0, 1, 2]
    .map((i) => `<rect x="${334}" y="${236 + i * 30}" width="${[90, 66, 80][i]}" height="12" rx="6"/>`)
    .join('');
  const grille = Array.from({ length: 7 }, (_, i) =>
    `<line x1="212" x2="300" y1="${262 + i * 16}" y2="${262 + i * 16}"/>`).join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="bubble" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#a855f7"/><stop offset="0.55" stop-color="#7c3aed"/>
      <stop offset="1" stop-color="#2563eb"/>
    </linearGradient>
    <radialGradient id="shine" cx="0.35" cy="0.25" r="0.7">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.35"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="chrome" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#6b7280"/><stop offset="0.25" stop-color="#f9fafb"/>
      <stop offset="0.5" stop-color="#d1d5db"/><stop offset="0.75" stop-color="#ffffff"/>
      <stop offset="1" stop-color="#4b5563"/>
    </linearGradient>
    <linearGradient id="steel" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#e5e7eb"/><stop offset="1" stop-color="#6b7280"/>
    </linearGradient>
    <filter id="shadow" x="-20%" y="-20%" width="140%" height="140%">
      <feDropShadow dx="0" dy="8" stdDeviation="10" flood-color="#1e1b4b" flood-opacity="0.45"/>
    </filter>
  </defs>
  <g filter="url(#shadow)">
    <path d="M256 40 C386 40 484 116 484 212 C484 308 386 384 256 384 C226 384 198 380 172 372
             L92 424 L110 350 C58 318 28 268 28 212 C28 116 126 40 256 40 Z" fill="url(#bubble)"/>
    <path d="M256 40 C386 40 484 116 484 212 C484 308 386 384 256 384 C226 384 198 380 172 372
             L92 424 L110 350 C58 318 28 268 28 212 C28 116 126 40 256 40 Z" fill="url(#shine)"/>
  </g>
  <g fill="#ffffff" fill-opacity="0.9">${bars}</g>
  <g fill="none" stroke="#ffffff" stroke-width="14" stroke-linecap="round" stroke-linejoin="round">
    <path d="M338 150 L314 176 L338 202"/><path d="M392 150 L416 176 L392 202"/>
    <path d="M374 142 L356 210"/>
  </g>
  <g fill="#ffffff" fill-opacity="0.85">${lines}</g>
  <g filter="url(#shadow)">
    <rect x="246" y="380" width="20" height="62" fill="url(#steel)"/>
    <rect x="176" y="436" width="160" height="26" rx="13" fill="url(#steel)"/>
    <path d="M190 290 L190 322 C190 372 226 398 256 398 C286 398 322 372 322 322 L322 290"
          fill="none" stroke="url(#steel)" stroke-width="14" stroke-linecap="round"/>
    <rect x="200" y="150" width="112" height="222" rx="56" fill="url(#chrome)"/>
    <g stroke="#6b7280" stroke-opacity="0.6" stroke-width="4">${grille}</g>
    <rect x="200" y="230" width="112" height="14" fill="#9ca3af"/>
    <rect x="200" y="150" width="112" height="222" rx="56" fill="none" stroke="#4b5563" stroke-width="4"/>
  </g>
</svg>`;
}

// The background is drawn on a 3840 × 2160 canvas and rendered at a quarter of that: it is a soft
// picture shown scaled to cover the window, so the small file looks the same, loads at once and
// costs the page a few MB to decode instead of tens.
const backgroundSize = { width: 960, height: 540 };

function backgroundSvg() {
  const width = 3840;
  const height = 2160;
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
  const streaks = Array.from({ length: 9 }, (_, i) => {
    const x = -400 + i * 520 + random() * 200;
    const w = 60 + random() * 160;
    return `<rect x="${x}" y="-600" width="${w}" height="${height + 1200}"
      transform="rotate(28 ${x} ${height / 2})" fill="#ffffff" fill-opacity="${0.05 + random() * 0.07}"/>`;
  }).join('');
  const glows = Array.from({ length: 14 }, () => {
    const cx = random() * width;
    const cy = random() * height;
    const r = 40 + random() * 140;
    return `<circle cx="${cx}" cy="${cy}" r="${r}" fill="url(#glow)"/>`;
  }).join('');
  const bars = [140, 240, 360, 200, 300, 160, 260, 120]
    .map((h, i) => `<rect x="${260 + i * 64}" y="${420 - h / 2}" width="30" height="${h}" rx="15"/>`)
    .join('');
  const dashes = [];
  for (let row = 0; row < 6; ++row) {
    let x = 2600 + (row % 2) * 60;
    while (x < 3600) {
      const w = 50 + Math.round(random() * 140);
      dashes.push(`<rect x="${x}" y="${1500 + row * 78}" width="${w}" height="22" rx="11"/>`);
      x += w + 34;
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${backgroundSize.width}"
    height="${backgroundSize.height}" viewBox="0 0 ${width} ${height}">
  <defs>
    <linearGradient id="ground" x1="0" y1="0" x2="1" y2="0.45">
      <stop offset="0" stop-color="#7c4dea"/><stop offset="0.3" stop-color="#6d5ff0"/>
      <stop offset="0.65" stop-color="#3b82f6"/><stop offset="1" stop-color="#22c8ee"/>
    </linearGradient>
    <radialGradient id="glow">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.55"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <filter id="soft"><feGaussianBlur stdDeviation="40"/></filter>
  </defs>
  <rect width="${width}" height="${height}" fill="url(#ground)"/>
  <g filter="url(#soft)">${streaks}</g>
  ${glows}
  <g fill="#ffffff" fill-opacity="0.45">${bars}</g>
  <g fill="#ffffff" fill-opacity="0.4">${dashes.join('')}</g>
</svg>`;
}

async function render(browser, svg, width, height, transparent) {
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
  await page.setContent(
    `<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  const png = await page.screenshot({ omitBackground: transparent, type: 'png' });
  await page.close();
  return png;
}

const work = mkdtempSync(join(tmpdir(), 'talvex-images-'));
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const { writeFileSync } = await import('node:fs');
  writeFileSync(join(work, 'icon.png'), await render(browser, iconSvg(), 512, 512, true));
  writeFileSync(join(work, 'background.png'), await render(browser, backgroundSvg(), backgroundSize.width, backgroundSize.height, false));
} finally {
  await browser.close();
}
execFileSync(convert, [join(work, 'icon.png'), '-strip', 'PNG32:' + join(publicDir, 'icon.png')]);
execFileSync(convert, [join(work, 'background.png'), '-strip', '-alpha', 'off',
  '-define', 'png:compression-level=9', '-define', 'png:compression-filter=5',
  '-define', 'png:compression-strategy=1', 'PNG24:' + join(publicDir, 'background.png')]);
rmSync(work, { recursive: true, force: true });
console.log('images written to', publicDir);

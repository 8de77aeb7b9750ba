import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fake-bridge';
import { handleExternalLinks } from './external-links';

function link(href: string, target = '_blank') {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  const inner = document.createElement('span');
  inner.textContent = 'go';
  a.appendChild(inner);
  document.body.appendChild(a);
  return { a, inner };
}

// Clicks `element` and answers whether the web view would have followed the link.
function click(element: Element, init: MouseEventInit & { type?: string } = {}) {
  const event = new MouseEvent(init.type ?? 'click', { bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
  return !event.defaultPrevented;
}

describe('handleExternalLinks', () => {
  let remove: () => void = () => {};
  afterEach(() => {
    remove();
    document.body.replaceChildren();
  });

  it('hands a link for a new window to the shell open and keeps the page where it is', async () => {
    const bridge = new FakeBridge().install().on('plugin:shell|open', null);
    remove = handleExternalLinks();
    const { inner } = link('https://talvex.invalid/docs');
    expect(click(inner)).toBe(false);
    expect(click(link('mailto:support@talvex.invalid').a, { type: 'auxclick', button: 1 })).toBe(false);
    await Promise.resolve();
    expect(bridge.callsOf('plugin:shell|open')).toEqual([{ path: 'https://talvex.invalid/docs' }, { path: 'mailto:support@talvex.invalid' }]);
  });

  it('leaves other links and clicks alone', async () => {
    const bridge = new FakeBridge().install().on('plugin:shell|open', null);
    remove = handleExternalLinks();
    const own = link('#section', '');
    own.a.addEventListener('click', (e) => e.preventDefault());
    click(own.a);
    const handled = link('https://talvex.invalid/a');
    handled.a.addEventListener('click', (e) => e.preventDefault());
    click(handled.a);
    click(link('https://talvex.invalid/b').a, { type: 'auxclick', button: 2 });
    await Promise.resolve();
    expect(bridge.callsOf('plugin:shell|open')).toEqual([]);
  });

  it('writes a refused address to the page console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    new FakeBridge().install().fail('plugin:shell|open', 'failed regex validation');
    remove = handleExternalLinks();
    click(link('ftp://talvex.invalid/file').a);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(error).toHaveBeenCalledWith('Failed to open link', 'ftp://talvex.invalid/file', 'failed regex validation');
  });
});

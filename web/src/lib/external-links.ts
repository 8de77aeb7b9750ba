// The page's handling of links that open in a new window (target="_blank"): the page never opens
// a second web view; the address goes to the shell's open, which checks it (web, mail and
// telephone addresses only) and hands it to the system's browser or mail program. The page
// itself stays where it is.
import { callCommand } from './bridge';

function blankLink(event: MouseEvent): HTMLAnchorElement | null {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const link = target.closest('a');
  if (!link || link.target !== '_blank' || !link.hasAttribute('href')) return null;
  return link;
}

function openOutside(event: MouseEvent): void {
  if (event.defaultPrevented) return;
  // Middle clicks arrive as auxclick; other buttons open nothing.
  if (event.type === 'auxclick' && event.button !== 1) return;
  const link = blankLink(event);
  if (!link) return;
  event.preventDefault();
  const path = link.href;
  callCommand('plugin:shell|open', { path }).catch((error) => console.error('Failed to open link', path, error));
}

// Installs the handling on `doc` once for the life of the page; answers the remover.
export function handleExternalLinks(doc: Document = document): () => void {
  doc.addEventListener('click', openOutside);
  doc.addEventListener('auxclick', openOutside);
  return () => {
    doc.removeEventListener('click', openOutside);
    doc.removeEventListener('auxclick', openOutside);
  };
}

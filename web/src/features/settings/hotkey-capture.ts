// Turns one key-down during a shortcut capture into what the capture does next.
export type HotkeyKind = 'pushToTalk' | 'toggle';

export type CaptureStep =
  | { kind: 'modifiers'; text: string } // only modifiers are held: shown, nothing sent
  | { kind: 'cancel' } // Escape ends the capture
  | { kind: 'chord'; text: string } // a complete shortcut text, to be sent
  | { kind: 'ignored'; text: string }; // the chord the program types itself: never taken

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

// The held modifiers in the fixed order Ctrl, Shift, Alt, Win.
export function heldModifiers(event: KeyLike): string[] {
  const names: string[] = [];
  if (event.ctrlKey) names.push('Ctrl');
  if (event.shiftKey) names.push('Shift');
  if (event.altKey) names.push('Alt');
  if (event.metaKey) names.push('Win');
  return names;
}

// The key's name in a shortcut text: the space bar is "Space", a single character is upper-cased,
// every other key value is used as it is ("F5", "Enter", "PageUp").
export function keyName(key: string): string {
  if (key === ' ') return 'Space';
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

// The program pastes a dictation by typing this chord into the focused window, which may be this
// page: taken as a shortcut, every later paste would start a recording instead.
export const PASTE_CHORD = 'Ctrl+V';

export function captureStep(event: KeyLike): CaptureStep {
  const modifiers = heldModifiers(event);
  if (MODIFIER_KEYS.has(event.key)) return { kind: 'modifiers', text: modifiers.join('+') };
  if (event.key === 'Escape') return { kind: 'cancel' };
  const text = [...modifiers, keyName(event.key)].join('+');
  return text === PASTE_CHORD ? { kind: 'ignored', text } : { kind: 'chord', text };
}

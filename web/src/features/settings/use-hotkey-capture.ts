// The capture of a new dictation shortcut: "Record New" captures the next combination pressed
// anywhere on the page and registers it at once through update_hotkey; on success the settings
// record follows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, showMessage } from '../../lib/bridge';
import { hotkeyLog } from '../logs/log-store';
import { captureStep, type HotkeyKind } from './hotkey-capture';
import type { SectionProps } from './types';
import { useShortcutsLetGo } from './use-shortcuts-let-go';

// How long a captured shortcut stays shown in its box before the box shows the stored one again.
export const CAPTURE_LINGER_MS = 500;

export const PRESS_KEYS = 'Press keys...';
export const FIELD = { pushToTalk: 'hotkeyPushToTalk', toggle: 'hotkeyToggle' } as const;
const TITLE = { pushToTalk: 'Push-to-Talk', toggle: 'Toggle Recording' } as const;
const OTHER = { pushToTalk: 'toggle', toggle: 'pushToTalk' } as const;

// The message for a chord that Talvex's other dictation shortcut already holds: the back end
// would refuse it as taken, which reads as if another application had it.
export function heldByOtherShortcutMessage(kind: HotkeyKind, hotkey: string): string {
  return `"${hotkey}" is already Talvex's ${TITLE[OTHER[kind]]} shortcut. Please try a different combination.`;
}

export function useHotkeyCapture({ settings, setSettings }: SectionProps) {
  const [target, setTarget] = useState<HotkeyKind | null>(null);
  const [shown, setShown] = useState('');
  const [modifierOnly, setModifierOnly] = useState('');
  const targetRef = useRef(target);
  targetRef.current = target;
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const endCapture = useCallback(() => {
    setTarget(null);
    setShown('');
    setModifierOnly('');
  }, []);

  const save = (kind: HotkeyKind, hotkey: string) => {
    if (settings[FIELD[OTHER[kind]]] === hotkey) {
      hotkeyLog.warn(`${hotkey} is already the ${OTHER[kind]} hotkey`);
      showMessage(heldByOtherShortcutMessage(kind, hotkey));
      return;
    }
    hotkeyLog.info(`Saving ${kind} hotkey to backend: ${hotkey}`);
    callCommand('update_hotkey', { hotkeyType: kind, hotkey }).then(
      () => {
        hotkeyLog.info(`Successfully updated ${kind} hotkey to: ${hotkey}`);
        setSettings((current) => ({ ...current, [FIELD[kind]]: hotkey }));
      },
      (error) => {
        hotkeyLog.error(`Failed to update ${kind} hotkey`, error);
        showMessage(
          `Failed to register hotkey "${hotkey}". It may be in use by another application. Please try a different combination.`,
        );
      },
    );
  };

  // While a card captures, every key event of the page comes here first and goes no further.
  useEffect(() => {
    if (target === null) return;
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const kind = targetRef.current;
      if (kind === null) return;
      const step = captureStep(event);
      if (step.kind === 'modifiers') {
        setShown(step.text || PRESS_KEYS);
        setModifierOnly(step.text);
        return;
      }
      if (step.kind === 'cancel') {
        hotkeyLog.info('Hotkey recording cancelled via Escape');
        endCapture();
        return;
      }
      if (step.kind === 'ignored') {
        // Most often the program's own paste, typed into this page: what it held down was never
        // the person's, so the box goes back to waiting.
        hotkeyLog.debug(`Ignored ${step.text}: the program pastes with it`);
        setShown(PRESS_KEYS);
        setModifierOnly('');
        return;
      }
      hotkeyLog.info(`Hotkey captured: ${step.text} for ${kind}`);
      setShown(step.text);
      setModifierOnly('');
      save(kind, step.text);
      timers.current.push(
        setTimeout(() => {
          setTarget(null);
          setShown('');
        }, CAPTURE_LINGER_MS),
      );
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('keyup', onKeyUp, true);
    return () => {
      document.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('keyup', onKeyUp, true);
    };
    // Installed again for each new target only; the handler reads the target through its ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `save` is new on every render
  }, [target]);

  useShortcutsLetGo(target !== null, endCapture);

  const startCapture = (kind: HotkeyKind) => {
    hotkeyLog.info(`Started recording hotkey for: ${kind}`);
    setTarget(kind);
    setShown(PRESS_KEYS);
    setModifierOnly('');
  };

  const onSaveModifiers = () => {
    if (target === null || modifierOnly === '') return;
    hotkeyLog.warn('Modifier-only hotkeys are not supported. Please add a regular key.');
    showMessage('Modifier-only hotkeys (like Ctrl+Shift) are not supported. Please add a regular key (like Ctrl+Alt+Space).');
  };

  const onCancel = () => {
    hotkeyLog.info('Cancelled hotkey recording');
    endCapture();
  };

  return { target, shown, modifierOnly, startCapture, onSaveModifiers, onCancel };
}

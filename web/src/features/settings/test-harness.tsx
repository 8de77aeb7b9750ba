// Test helper: a settings view over a settings record held like the root holds it, with every
// record handed to setSettings recorded in order.
import { act, fireEvent, render } from '@testing-library/react';
import { useRef, useState } from 'react';
import { DEFAULT_SETTINGS, type Settings } from '../../lib/types';
import { SettingsView } from './settings-view';
import type { SettingsUpdate } from './types';

export function renderSettings(initial: Partial<Settings> = {}, initialSection?: string) {
  const saved: Settings[] = [];
  function Root() {
    const [settings, setState] = useState<Settings>({ ...DEFAULT_SETTINGS, ...initial });
    const current = useRef(settings);
    const setSettings = (next: SettingsUpdate) => {
      const record = typeof next === 'function' ? next(current.current) : next;
      current.current = record;
      saved.push(record);
      setState(record);
    };
    return <SettingsView settings={settings} setSettings={setSettings} initialSection={initialSection} />;
  }
  const view = render(<Root />);
  return { ...view, saved };
}

// A click, then the answers of the calls it made.
export async function clickAndSettle(element: Element) {
  await act(async () => {
    fireEvent.click(element);
  });
}

import { HotkeyCard } from './hotkey-card';
import type { HotkeyKind } from './hotkey-capture';
import { SectionHeader } from './section-parts';
import type { SectionProps } from './types';
import { FIELD, useHotkeyCapture } from './use-hotkey-capture';

const CARDS: ReadonlyArray<[kind: HotkeyKind, title: string, description: string]> = [
  ['pushToTalk', 'Push-to-Talk', 'Hold this key combination while speaking'],
  ['toggle', 'Toggle Recording', 'Press once to start, press again to stop'],
];

// The two dictation shortcuts, each with its "Record New" capture.
export function HotkeySettingsSection(props: SectionProps) {
  const { target, shown, modifierOnly, startCapture, onSaveModifiers, onCancel } = useHotkeyCapture(props);
  return (
    <div className="st-section st-hotkeys">
      <SectionHeader title="Hotkey Settings" subtitle="Configure keyboard shortcuts" />
      {CARDS.map(([kind, title, description]) => (
        <HotkeyCard
          key={kind}
          kind={kind}
          title={title}
          description={description}
          stored={props.settings[FIELD[kind]]}
          capturing={target === kind}
          shown={shown}
          modifierOnly={modifierOnly}
          onStart={() => startCapture(kind)}
          onSaveModifiers={onSaveModifiers}
          onCancel={onCancel}
        />
      ))}
      <div className="st-note brand">
        <p>
          <strong>Default Hotkeys:</strong>
        </p>
        <ul>
          <li>
            <code className="st-tag mono">Ctrl+Space</code> — Push-to-talk (hold to record, release to transcribe)
          </li>
          <li>
            <code className="st-tag mono">Ctrl+Alt+Space</code> — Toggle recording (press once to start, again to stop)
          </li>
        </ul>
        <p>
          <strong>Tip:</strong> Click "Record New" to customize. Hotkeys take effect immediately.
        </p>
      </div>
    </div>
  );
}

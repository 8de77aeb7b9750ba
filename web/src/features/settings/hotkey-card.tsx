import type { HotkeyKind } from './hotkey-capture';
import { PRESS_KEYS } from './use-hotkey-capture';

export interface HotkeyCardProps {
  kind: HotkeyKind;
  title: string;
  description: string;
  stored: string; // the shortcut in the settings record
  capturing: boolean; // this card captures a new shortcut
  shown: string; // what the capture shows so far
  modifierOnly: string; // the modifiers held alone, or ''
  onStart: () => void;
  onSaveModifiers: () => void;
  onCancel: () => void;
}

// One dictation shortcut: its box shows the stored chord, or the capture's progress, with the
// buttons that start or end a capture.
export function HotkeyCard(props: HotkeyCardProps) {
  const { kind, title, description, stored, capturing, shown, modifierOnly } = props;
  return (
    <div className="st-card st-hotkey-card" aria-label={title} role="group">
      <div className="st-card-text">
        <h3>{title}</h3>
        <p>{description}</p>
      </div>
      <div className="st-hotkey-controls">
        <div className={`st-hotkey-box mono${capturing ? ' capturing' : ''}`} data-testid={`hotkey-${kind}`}>
          {capturing ? shown || PRESS_KEYS : stored}
        </div>
        <div className="st-hotkey-buttons">
          {capturing ? (
            <>
              {modifierOnly !== '' && (
                <button className="st-button success" onClick={props.onSaveModifiers}>
                  Save
                </button>
              )}
              <button className="st-button secondary" onClick={props.onCancel}>
                Cancel
              </button>
            </>
          ) : (
            <button className="st-button secondary" onClick={props.onStart}>
              Record New
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

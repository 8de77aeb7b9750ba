// The pieces every settings section is built of: the section's header and the on/off switch.

export function Switch({ checked, onChange, label, disabled = false }: {
  checked: boolean;
  onChange?: (next: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`st-switch${checked ? ' on' : ''}`}
      onClick={() => onChange?.(!checked)}
    >
      <span className="st-switch-knob" />
    </button>
  );
}

export function SectionHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <header className="st-header">
      <h2>{title}</h2>
      <p>{subtitle}</p>
    </header>
  );
}

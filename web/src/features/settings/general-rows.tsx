// The cards of the general section: autostart, the overlay's place and its duration.
import type { CSSProperties } from 'react';
import { AUTOSTART_TITLE } from './platform';
import { Switch } from './section-parts';

export const OVERLAY_POSITIONS: ReadonlyArray<[value: string, label: string]> = [
  ['top-right', 'Top Right'],
  ['top-left', 'Top Left'],
  ['top-center', 'Top Center'],
  ['bottom-right', 'Bottom Right'],
  ['bottom-left', 'Bottom Left'],
  ['bottom-center', 'Bottom Center'],
  ['center', 'Center'],
];

// The slider's track, filled in the brand colour up to the thumb.
function sliderFill(duration: number): CSSProperties {
  const share = Math.max(0, Math.min(100, ((duration - 1000) / 9000) * 100));
  return {
    background: `linear-gradient(to right, rgb(var(--brand-500)) ${share}%, rgb(var(--gray-200)) ${share}%)`,
  };
}

export function AutostartRow({ checked, onChange }: { checked: boolean; onChange: (next: boolean) => void }) {
  return (
    <div className="st-card st-row">
      <div className="st-card-text">
        <h3 id="st-autostart-title">{AUTOSTART_TITLE}</h3>
        <p>Automatically launch Talvex when you log in</p>
      </div>
      <Switch label={AUTOSTART_TITLE} checked={checked} onChange={onChange} />
    </div>
  );
}

export function OverlayPositionRow({ value, onChange }: { value: string; onChange: (position: string) => void }) {
  return (
    <div className="st-card st-row">
      <div className="st-card-text">
        <h3>Overlay Position</h3>
        <p>Where the recording overlay appears on screen</p>
      </div>
      <select className="st-select" aria-label="Overlay Position" value={value} onChange={(e) => onChange(e.target.value)}>
        {OVERLAY_POSITIONS.map(([position, label]) => (
          <option key={position} value={position}>
            {label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function OverlayDurationRow({ duration, onChange }: { duration: number; onChange: (ms: number) => void }) {
  return (
    <div className="st-card">
      <div className="st-card-text">
        <h3>Overlay Duration: {duration / 1000}s</h3>
        <p>How long the overlay stays visible after transcription</p>
      </div>
      <input
        type="range"
        className="st-slider"
        aria-label="Overlay Duration"
        min={1000}
        max={10000}
        step={500}
        value={duration}
        style={sliderFill(duration)}
        onChange={(e) => onChange(Math.round(Number(e.target.value)))}
      />
    </div>
  );
}

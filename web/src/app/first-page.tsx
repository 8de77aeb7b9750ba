import { useEffect, useState } from 'react';
import { callCommand } from '../lib/bridge';
import type { Settings } from '../lib/types';
import { useEvent } from '../lib/use-event';

// The main window's page until the full shell lands: shows the settings the back end answers
// and the last recording event.
export function FirstPage() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [lastEvent, setLastEvent] = useState<string | null>(null);

  useEffect(() => {
    callCommand('get_settings').then(setSettings, setError);
  }, []);
  useEvent('recording_event', ({ payload }) => setLastEvent(payload.event_type));

  return (
    <main style={{ padding: 32 }}>
      <img src="/icon.png" alt="Talvex" width={64} height={64} />
      <h1>Talvex</h1>
      {settings && (
        <p data-testid="hotkeys">
          {settings.hotkeyToggle} toggle · {settings.hotkeyPushToTalk} push-to-talk
        </p>
      )}
      {error && <p role="alert">{error}</p>}
      {lastEvent && <p data-testid="last-event">{lastEvent}</p>}
    </main>
  );
}

import { useEffect, useRef } from 'react';
import { listenEvent, type EventName, type EventRecord } from './bridge';

// Listens to one event for the life of the component. The handler may change between renders;
// the listener always calls the latest one. A listener that is still being registered when the
// component goes away is removed as soon as the shell has answered.
export function useEvent<E extends EventName>(event: E, handler: (record: EventRecord<E>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let active = true;
    let remove: (() => Promise<void>) | undefined;
    listenEvent(event, (record) => {
      if (active) latest.current(record);
    })
      .then((unlisten) => {
        if (active) remove = unlisten;
        else unlisten().catch(() => {});
      })
      .catch((error) => console.error(`Failed to listen to ${event}`, error));
    return () => {
      active = false;
      remove?.().catch(() => {});
    };
  }, [event]);
}

// The time zone of a test file.
import { afterAll } from 'vitest';

// Runs the calling test file in the zone `zone` (an IANA name) and gives the process its own zone
// back after the file's tests. Call it at the top of the file, before any date is built: the dates
// read the zone of the moment.
export function runInTimeZone(zone: string): void {
  const saved = process.env.TZ;
  process.env.TZ = zone;
  afterAll(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });
}

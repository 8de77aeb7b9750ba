// Keeps secrets out of the page's log: the values of fields named like a password, a token, a
// secret or an API key, and such values written into a text as `name=value` or after "Bearer",
// are replaced before an entry is made, so neither the viewer, the console nor an export sees them.
export const REDACTED = '[redacted]';

const SECRET_KEY = /password|passwd|token|secret|api_?key|authorization/i;
const SECRET_ASSIGNMENT = /\b([a-z_]*(?:password|token|secret|api_?key)[a-z_]*)=([^&#\s"']+)/gi;
const BEARER = /\b(Bearer)\s+[^\s"']+/g;

export function redactText(text: string): string {
  return text.replace(SECRET_ASSIGNMENT, `$1=${REDACTED}`).replace(BEARER, `$1 ${REDACTED}`);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// A copy of `data` with secret fields replaced; values that are not plain records, lists or
// texts (an Error, a Date) are kept as they are.
export function redactData(data: unknown, depth = 0): unknown {
  if (typeof data === 'string') return redactText(data);
  if (depth > 8) return data;
  if (Array.isArray(data)) return data.map((item) => redactData(item, depth + 1));
  if (!isPlainObject(data)) return data;
  const copy: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(data)) {
    copy[key] = SECRET_KEY.test(key) && value !== null && value !== '' ? REDACTED : redactData(value, depth + 1);
  }
  return copy;
}

import { describe, expect, it } from 'vitest';
import { REDACTED, redactData, redactText } from './redact';

describe('redactText', () => {
  it.each([
    ['talvex://auth/callback#access_token=abc.def&refresh_token=r1&expires_at=9', `talvex://auth/callback#access_token=${REDACTED}&refresh_token=${REDACTED}&expires_at=9`],
    ['Authorization: Bearer eyJhbGci.x.y failed', `Authorization: Bearer ${REDACTED} failed`],
    ['password=hunter2 rejected', `password=${REDACTED} rejected`],
    ['groq_api_key=gsk_123', `groq_api_key=${REDACTED}`],
    ['Pressed hotkey=Ctrl+Space', 'Pressed hotkey=Ctrl+Space'],
    ['Recording started', 'Recording started'],
  ])('%s', (text, expected) => expect(redactText(text)).toBe(expected));
});

describe('redactData', () => {
  it('replaces secret fields at any depth and keeps the rest', () => {
    const settings = { hotkeyToggle: 'Ctrl+Alt+Space', groqApiKey: 'gsk_secret', llmProvider: 'groq' };
    expect(
      redactData({ settings, tokens: { access_token: 'a', refresh_token: 'r' }, password: 'p', list: [{ apiKey: 'k' }] }),
    ).toEqual({
      settings: { hotkeyToggle: 'Ctrl+Alt+Space', groqApiKey: REDACTED, llmProvider: 'groq' },
      tokens: REDACTED,
      password: REDACTED,
      list: [{ apiKey: REDACTED }],
    });
    // The caller's object is not changed.
    expect(settings.groqApiKey).toBe('gsk_secret');
  });

  it('keeps empty secret fields, texts without secrets and values that are not records', () => {
    const error = new Error('boom');
    expect(redactData({ groqApiKey: '', token: null })).toEqual({ groqApiKey: '', token: null });
    expect(redactData('Already recording')).toBe('Already recording');
    expect(redactData(error)).toBe(error);
    expect(redactData(42)).toBe(42);
  });
});

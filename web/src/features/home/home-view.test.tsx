import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/fake-bridge';
import type { RecentTranscription, TranscriptionStats } from '../../lib/types';
import { HomeView } from './home-view';

const USER = { id: 'u1', email: 'ada@example.com', name: 'Ada Lovelace' };
const STATS: TranscriptionStats = {
  total_transcriptions: 12,
  total_words: 12345,
  total_duration_ms: 600000,
  streak_days: 2,
  average_wpm: 100,
};

function transcription(id: number, created_at: string, extra: Partial<RecentTranscription> = {}): RecentTranscription {
  return { id, text: `Text ${id}`, created_at, duration_ms: 4400, word_count: 12, has_audio: true, ...extra };
}

// Wednesday 7 January 2026, 10:00 local time.
const NOW = new Date(2026, 0, 7, 10, 0);

let bridge: FakeBridge;
let history: RecentTranscription[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  history = [];
  bridge = new FakeBridge()
    .on('get_recent_transcriptions', ({ limit, offset }: Record<string, unknown>) => history.slice(Number(offset), Number(offset) + Number(limit)))
    .on('get_transcription_stats', STATS)
    .on('delete_transcription', ({ id }: Record<string, unknown>) => {
      history = history.filter((row) => row.id !== id);
      return null;
    })
    .on('paste_text', null)
    .on('copy_to_clipboard', null)
    .on('plugin:window|is_focused', false)
    .install();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

// The view inside a stand-in for the shell's scrolling content area.
function renderHome(user: typeof USER | null = USER, onRetryChange?: (running: boolean) => void) {
  return render(
    <main className="content" data-testid="content">
      <HomeView user={user} onRetryChange={onRetryChange} />
    </main>,
  );
}

const rowCard = (text: string) => screen.getByText(text).closest('article') as HTMLElement;

async function openMenu(text: string) {
  await screen.findByText(text);
  await userEvent.click(within(rowCard(text)).getByRole('button', { name: 'More actions' }));
  return screen.getByRole('menu');
}

describe('greeting and statistics', { timeout: 20_000 }, () => {
  it('greets the first name and unfolds the statistics with their advice', async () => {
    renderHome();
    expect(screen.getByRole('heading', { name: 'Welcome back, Ada' })).toBeTruthy();
    // Its name carries the chips' text as shown.
    const button = await screen.findByRole('button', { name: 'Your Statistics: 2 days · 12,345 words · 100 WPM' });
    expect(button.textContent).toContain('2 days');
    expect(button.textContent).toContain('12,345 words');
    expect(button.textContent).toContain('100 WPM');
    expect(button.getAttribute('aria-expanded')).toBe('false');

    await userEvent.click(button);
    const panel = screen.getByRole('region', { name: 'Statistics' });
    expect(within(panel).getByText('Your Statistics')).toBeTruthy();
    expect(within(panel).getByText("You're just getting started. Keep it up!")).toBeTruthy();
    expect(within(panel).getByText("You're a power user! Voice dictation is clearly working for you.")).toBeTruthy();
    expect(within(panel).getByText('Good pace! This is typical conversational speed.')).toBeTruthy();
    expect(panel.querySelector('.stats-summary')!.textContent).toBe(
      "You've completed 12 transcriptions and saved approximately 309 minutes of typing time.",
    );
    await userEvent.click(within(panel).getByRole('button', { name: 'Close statistics' }));
    expect(screen.queryByRole('region', { name: 'Statistics' })).toBeNull();
  });

  it('names a single day and a single word in the singular', async () => {
    bridge.on('get_transcription_stats', { ...STATS, streak_days: 1, total_words: 1, average_wpm: 12 });
    renderHome();
    await screen.findByRole('button', { name: 'Your Statistics: 1 day · 1 word · 12 WPM' });
  });

  it('shows zeros when the statistics cannot be loaded', async () => {
    bridge.fail('get_transcription_stats', 'database is locked');
    renderHome(null);
    expect(screen.getByRole('heading', { name: 'Welcome back, there' })).toBeTruthy();
    const button = await screen.findByRole('button', { name: 'Your Statistics: 0 days · 0 words · 0 WPM' });
    expect([...button.querySelectorAll('.stats-chip')].map((chip) => chip.textContent!.trim())).toEqual([
      '0 days',
      '0 words',
      '0 WPM',
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to load stats', 'database is locked');
  });
});

describe('history', { timeout: 20_000 }, () => {
  it('says there is nothing yet when the history is empty', async () => {
    renderHome();
    expect(await screen.findByText('No transcriptions yet')).toBeTruthy();
    expect(screen.getByText('Ctrl+Space').tagName).toBe('KBD');
    expect(screen.queryByText('— End of history —')).toBeNull();
  });

  it('groups the rows and folds earlier weeks', async () => {
    history = [
      transcription(5, '2026-01-07 09:05:00'),
      transcription(4, '2026-01-06 23:59:00'),
      transcription(3, '2026-01-05 14:30:00'),
      transcription(2, '2026-01-02 08:00:00', { word_count: 1200, duration_ms: 55_600 }),
      transcription(1, '2025-12-29 08:00:00', { word_count: 34, duration_ms: 500 }),
    ];
    renderHome();
    const today = await screen.findByRole('group', { name: 'TODAY' });
    expect(within(today).getByText('09:05 AM')).toBeTruthy();
    expect(within(today).getByText('12w · 4s')).toBeTruthy();
    expect(within(screen.getByRole('group', { name: 'YESTERDAY' })).getByText('11:59 PM')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'MONDAY, JANUARY 5' })).toBeTruthy();

    // The week that spans the turn of the year is one group in each year, both with its label.
    const [newYear, oldYear] = screen.getAllByRole('group', { name: 'Dec 29 - Jan 4' });
    expect([newYear.dataset.weekKey, oldYear.dataset.weekKey]).toEqual(['2026-W01', '2025-W53']);
    const header = within(newYear).getByRole('button');
    expect(header.textContent).toBe('Dec 29 - Jan 4(1 recording)1,200 words · 56s');
    expect(within(oldYear).getByRole('button').textContent).toBe('Dec 29 - Jan 4(1 recording)34 words · 1s');
    expect(within(newYear).queryByText('Text 2')).toBeNull();
    await userEvent.click(header);
    expect(within(newYear).getByText('Text 2')).toBeTruthy();
    expect(header.getAttribute('aria-expanded')).toBe('true');
    // A row of a week group names its day, which the week's heading does not; a day's rows do not.
    expect(within(rowCard('Text 2')).getByText('Jan 2')).toBeTruthy();
    expect(within(rowCard('Text 2')).getByText('08:00 AM')).toBeTruthy();
    expect(today.querySelector('.row-day')).toBeNull();
    expect(within(oldYear).queryByText('Text 1')).toBeNull();
    expect(screen.getByText('— End of history —')).toBeTruthy();
  });

  it('shows outside text as text', async () => {
    history = [transcription(1, '2026-01-07 09:05:00', { text: '<img src=x onerror="alert(1)"> & <b>bold</b>' })];
    const { container } = renderHome();
    expect(await screen.findByText('<img src=x onerror="alert(1)"> & <b>bold</b>')).toBeTruthy();
    expect(container.querySelector('img, b')).toBeNull();
  });

  it('asks for the next page when the content area is scrolled near its end, once at a time', async () => {
    history = Array.from({ length: 60 }, (_, i) => transcription(500 - i, '2026-01-07 09:00:00'));
    renderHome();
    await screen.findByText('Text 500');
    const area = screen.getByTestId('content');
    Object.defineProperties(area, {
      scrollHeight: { configurable: true, value: 5000 },
      clientHeight: { configurable: true, value: 600 },
      scrollTop: { configurable: true, writable: true, value: 0 },
    });
    fireEvent.scroll(area);
    expect(bridge.callsOf('get_recent_transcriptions')).toHaveLength(1);

    area.scrollTop = 4300;
    fireEvent.scroll(area);
    fireEvent.scroll(area);
    await screen.findByText('Text 441');
    expect(bridge.callsOf('get_recent_transcriptions')).toEqual([
      { limit: 50, offset: 0 },
      { limit: 50, offset: 50 },
    ]);
  });

  it('starts the next page after deleted rows where the store has its next row', async () => {
    history = Array.from({ length: 60 }, (_, i) => transcription(500 - i, '2026-01-07 09:00:00'));
    renderHome();
    await screen.findByText('Text 500');
    const menu = await openMenu('Text 499');
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByText('Text 499')).toBeNull());

    const area = screen.getByTestId('content');
    Object.defineProperties(area, {
      scrollHeight: { configurable: true, value: 1000 },
      clientHeight: { configurable: true, value: 900 },
    });
    fireEvent.scroll(area);
    await screen.findByText('— End of history —');
    expect(bridge.callsOf('get_recent_transcriptions').at(-1)).toEqual({ limit: 50, offset: 49 });
    // Every row of the store is listed once.
    expect(screen.getAllByRole('article')).toHaveLength(59);
  });

  it('reloads shortly after a finished dictation', async () => {
    history = [transcription(1, '2026-01-07 09:05:00')];
    renderHome();
    await screen.findByText('Text 1');
    await waitFor(() => expect(bridge.listenerCount('recording_event')).toBe(1));
    history = [transcription(2, '2026-01-07 09:59:00', { text: 'Fresh words' }), ...history];
    bridge.emit('recording_event', { event_type: 'transcribing' });
    bridge.emit('recording_event', { event_type: 'completed', text: 'Fresh words' });
    expect(bridge.callsOf('get_recent_transcriptions')).toHaveLength(1);
    const fresh = await screen.findByText('Fresh words');
    expect(within(screen.getByRole('group', { name: 'TODAY' })).getAllByRole('article')[0]).toBe(fresh.closest('article'));
    expect(bridge.callsOf('get_transcription_stats')).toHaveLength(2);
  });

  it('empties the list when the reload fails', async () => {
    bridge.fail('get_recent_transcriptions', 'no such table: transcriptions');
    renderHome();
    expect(await screen.findByText('No transcriptions yet')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to load transcriptions', 'no such table: transcriptions');
  });
});

describe('row actions', { timeout: 20_000 }, () => {
  beforeEach(() => {
    history = [
      transcription(7, '2026-01-07 09:05:00', { text: 'With audio' }),
      transcription(6, '2026-01-07 08:00:00', { text: 'Without audio', has_audio: false }),
    ];
  });

  it('copies the text and shows "Copied!"', async () => {
    renderHome();
    await screen.findByText('With audio');
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await userEvent.click(within(rowCard('With audio')).getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith('With audio');
    expect(await within(rowCard('With audio')).findByRole('button', { name: 'Copied!' })).toBeTruthy();
  });

  it('retries a row with audio, pastes the new text and says so', async () => {
    bridge.on('retry_transcription', 'Better words');
    renderHome();
    const menu = await openMenu('With audio');
    expect(within(menu).getByRole('menuitem', { name: 'Download Audio' }).hasAttribute('disabled')).toBe(false);
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Retry Transcription' }));
    expect(await screen.findByText('Re-transcribed and pasted!')).toBeTruthy();
    expect(screen.getByText('Better words')).toBeTruthy();
    expect(bridge.callsOf('retry_transcription')).toEqual([{ id: 7 }]);
    expect(bridge.callsOf('paste_text')).toEqual([{ text: 'Better words' }]);
    expect(screen.queryByRole('menu')).toBeNull();
    // A retry does not reload the statistics.
    expect(bridge.callsOf('get_transcription_stats')).toHaveLength(1);
  });

  it('keeps the new text when the paste after a retry fails', async () => {
    bridge.on('retry_transcription', 'Better words').fail('paste_text', 'Failed to simulate keyboard: no display');
    renderHome();
    const menu = await openMenu('With audio');
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Retry Transcription' }));
    expect(await screen.findByText('Retry failed: Failed to simulate keyboard: no display')).toBeTruthy();
    expect(screen.getByText('Better words')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to retry transcription', 'Failed to simulate keyboard: no display');
  });

  // While it runs: the row says so, the retry item spins and cannot start a second retry, and
  // the shell is told (its status line and the overlay show the retry running).
  it('shows the retry running on its row and starts no second one meanwhile', async () => {
    let finish!: (text: string) => void;
    bridge.on('retry_transcription', () => new Promise<string>((resolve) => (finish = resolve)));
    const running: boolean[] = [];
    renderHome(USER, (value) => running.push(value));
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Retry Transcription' }));
    const row = rowCard('With audio');
    expect(within(row).getByRole('status').textContent).toBe(' Transcribing...');
    expect(row.getAttribute('aria-busy')).toBe('true');
    expect(running).toEqual([true]);
    const item = within(await openMenu('With audio')).getByRole('menuitem', { name: 'Retry Transcription' });
    expect(item.hasAttribute('disabled')).toBe(true);
    fireEvent.click(item); // a click on the disabled item, as a fast second click could land
    expect(bridge.callsOf('retry_transcription')).toHaveLength(1);
    await act(async () => finish('Done'));
    await screen.findByText('Re-transcribed and pasted!');
    expect(within(rowCard('Done')).queryByRole('status')).toBeNull();
    expect(running).toEqual([true, false]);
  });

  // The person chose the retry in this window, which still has the focus: Ctrl+V would land in
  // the page itself, so the text is only copied, and the toast says where it is.
  it.each([
    ['Retry Transcription', 'With audio', 'Better words', 'Re-transcribed. Copied to the clipboard'],
    ['Paste Again', 'Without audio', 'Without audio', 'Copied to the clipboard'],
  ])('%s with this window in front copies instead of pasting', async (item, rowText, copied, toast) => {
    bridge.on('retry_transcription', 'Better words').on('plugin:window|is_focused', true);
    renderHome();
    await userEvent.click(within(await openMenu(rowText)).getByRole('menuitem', { name: item }));
    expect(await screen.findByText(toast)).toBeTruthy();
    expect(bridge.callsOf('copy_to_clipboard')).toEqual([{ text: copied }]);
    expect(bridge.callsOf('paste_text')).toEqual([]);
    expect(bridge.callsOf('plugin:window|is_focused')).toEqual([{ label: 'main' }]);
  });

  it('pastes a row without audio again', async () => {
    renderHome();
    const menu = await openMenu('Without audio');
    expect(within(menu).getByRole('menuitem', { name: 'Download Audio' }).hasAttribute('disabled')).toBe(true);
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Paste Again' }));
    expect(await screen.findByText('Text pasted (no audio available for retry)')).toBeTruthy();
    expect(bridge.callsOf('paste_text')).toEqual([{ text: 'Without audio' }]);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('says so when pasting again fails', async () => {
    bridge.fail('paste_text', 'Failed to access clipboard: busy');
    renderHome();
    await userEvent.click(within(await openMenu('Without audio')).getByRole('menuitem', { name: 'Paste Again' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to paste text');
  });

  it('saves the recording where the save dialog says', async () => {
    bridge.on('plugin:dialog|save', '/home/ada/take.wav').on('save_audio_to_path', null);
    renderHome();
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Download Audio' }));
    expect(await screen.findByText('Audio saved successfully!')).toBeTruthy();
    expect(bridge.callsOf('plugin:dialog|save')).toEqual([
      { options: { defaultPath: 'recording_7.wav', filters: [{ name: 'Audio', extensions: ['wav'] }], title: 'Save Audio File' } },
    ]);
    expect(bridge.callsOf('save_audio_to_path')).toEqual([{ id: 7, destPath: '/home/ada/take.wav' }]);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('does nothing more when the save dialog is cancelled', async () => {
    bridge.on('plugin:dialog|save', null);
    renderHome();
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Download Audio' }));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(bridge.callsOf('save_audio_to_path')).toEqual([]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows the failure of the save', async () => {
    bridge.on('plugin:dialog|save', '/tmp/x.wav').fail('save_audio_to_path', 'Audio file no longer exists');
    renderHome();
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Download Audio' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Failed to save: Audio file no longer exists');
  });

  it('deletes a row and reloads the statistics', async () => {
    renderHome();
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByText('With audio')).toBeNull());
    expect(bridge.callsOf('delete_transcription')).toEqual([{ id: 7 }]);
    expect(bridge.callsOf('get_transcription_stats')).toHaveLength(2);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('keeps the row and its menu when the delete fails', async () => {
    bridge.fail('delete_transcription', 'database is locked');
    renderHome();
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Delete' }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to delete transcription', 'database is locked'));
    expect(screen.getByText('With audio')).toBeTruthy();
    expect(screen.getByRole('menu')).toBeTruthy();
  });

  it('keeps one menu open at a time and closes it on a click outside', async () => {
    renderHome();
    await openMenu('With audio');
    await openMenu('Without audio');
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(within(rowCard('Without audio')).getByRole('menu')).toBeTruthy();
    await userEvent.click(screen.getByRole('heading', { name: /Welcome back/ }));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('opens and closes the feedback popover', async () => {
    renderHome();
    await screen.findByText('With audio');
    await userEvent.click(within(rowCard('With audio')).getByRole('button', { name: 'Send feedback' }));
    await userEvent.click(screen.getByRole('button', { name: 'Good transcription' }));
    expect(screen.queryByRole('group', { name: 'Feedback' })).toBeNull();
  });

  it('shows one toast at a time, the latest', async () => {
    bridge.on('plugin:dialog|save', '/tmp/a.wav').on('save_audio_to_path', null);
    renderHome();
    await userEvent.click(within(await openMenu('Without audio')).getByRole('menuitem', { name: 'Paste Again' }));
    await screen.findByText('Text pasted (no audio available for retry)');
    await userEvent.click(within(await openMenu('With audio')).getByRole('menuitem', { name: 'Download Audio' }));
    await screen.findByText('Audio saved successfully!');
    expect(screen.queryByText('Text pasted (no audio available for retry)')).toBeNull();
  });
});

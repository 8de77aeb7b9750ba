import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LogStore } from './log-store';
import { dataText } from './log-rows';
import { LogsSection } from './logs-section';

let store: LogStore;

const readBlob = (blob: Blob) =>
  new Promise<string>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });

beforeEach(() => {
  for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    vi.spyOn(console, method).mockImplementation(() => {});
  }
  store = new LogStore();
});

const pane = () => screen.getByRole('log', { name: 'Log entries' });
const rows = () => [...pane().querySelectorAll('.log-row')] as HTMLElement[];
const messages = () => rows().map((row) => row.querySelector('.log-message')!.textContent);
const counter = () => screen.getByText(/^Showing \d+ of \d+ logs$/).textContent;

function fill() {
  store.info('App', 'App initialized', { devMode: false, view: 'main' });
  store.addBackendLog('info', 'Recording', 'Recording started');
  store.error('Recording', 'Recording error', 'Already recording');
  store.warn('Hotkey', 'Hotkey conflict');
  store.debug('Whisper', 'Model chosen', ['base', 142]);
}

describe('LogsSection', { timeout: 20_000 }, () => {
  it('shows the held entries with time, source, category, message and data', () => {
    fill();
    render(<LogsSection store={store} />);
    expect(screen.getByRole('heading', { name: 'Logs' })).toBeTruthy();
    expect(counter()).toBe('Showing 5 of 5 logs');
    expect(messages()).toEqual([
      'App initialized {"devMode":false,"view":"main"}',
      'Recording started',
      'Recording error Already recording',
      'Hotkey conflict',
      'Model chosen ["base",142]',
    ]);
    const [first, backend, error] = rows();
    expect(first.querySelector('.log-source')!.textContent).toBe('FR');
    expect(backend.querySelector('.log-source')!.textContent).toBe('BA');
    expect(backend.querySelector('.log-source')!.classList.contains('backend')).toBe(true);
    expect(first.querySelector('.log-category')!.textContent).toBe('[App]');
    expect(first.querySelector('.log-time')!.textContent).toMatch(/^\d{2}:\d{2}:\d{2}\.\d{3}$/);
    expect(error.classList.contains('level-error')).toBe(true);
  });

  it('shows outside text as text', () => {
    store.addBackendLog('info', 'App', '<img src=x onerror="alert(1)">', { html: '<b>x</b>' });
    render(<LogsSection store={store} />);
    expect(messages()).toEqual(['<img src=x onerror="alert(1)"> {"html":"<b>x</b>"}']);
    expect(pane().querySelector('img, b')).toBeNull();
  });

  it('narrows by level, source, category and search', async () => {
    fill();
    render(<LogsSection store={store} />);
    const level = screen.getByRole('combobox', { name: 'Level' });
    const source = screen.getByRole('combobox', { name: 'Source' });
    const category = screen.getByRole('combobox', { name: 'Category' });
    expect(within(level).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'All Levels',
      'Errors',
      'Warnings',
      'Info',
      'Debug',
    ]);
    expect(within(category).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'All Categories',
      'App',
      'Hotkey',
      'Recording',
      'Whisper',
    ]);

    await userEvent.selectOptions(level, 'info');
    expect(messages()).toEqual(['App initialized {"devMode":false,"view":"main"}', 'Recording started']);
    await userEvent.selectOptions(source, 'backend');
    expect(messages()).toEqual(['Recording started']);
    expect(counter()).toBe('Showing 1 of 5 logs');
    await userEvent.selectOptions(level, 'all');
    await userEvent.selectOptions(source, 'all');
    await userEvent.selectOptions(category, 'Recording');
    expect(messages()).toEqual(['Recording started', 'Recording error Already recording']);
    await userEvent.selectOptions(category, 'all');

    await userEvent.type(screen.getByRole('textbox', { name: 'Search logs' }), 'BASE');
    expect(messages()).toEqual(['Model chosen ["base",142]']);
    await userEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(rows()).toHaveLength(5);
  });

  it('says why nothing is shown', async () => {
    fill();
    render(<LogsSection store={store} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Source' }), 'backend');
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Level' }), 'error');
    expect(screen.getByText('No logs to display')).toBeTruthy();
    expect(screen.queryByText('Try adjusting your search or filters')).toBeNull();
    await userEvent.type(screen.getByRole('textbox', { name: 'Search logs' }), 'nothing like this');
    expect(screen.getByText('Try adjusting your search or filters')).toBeTruthy();
  });

  it('follows new entries live, holds as many as the store and adds new categories in order', () => {
    // The page's store holds 1000; a small one shows the same bound quicker.
    store = new LogStore(20);
    for (let i = 0; i < 20; i++) store.info('App', `entry ${i}`);
    render(<LogsSection store={store} />);
    expect(counter()).toBe('Showing 20 of 20 logs');
    act(() => {
      store.info('Download', 'entry 20');
    });
    expect(counter()).toBe('Showing 20 of 20 logs');
    expect(messages()[0]).toBe('entry 1');
    expect(messages().at(-1)).toBe('entry 20');
    expect(
      within(screen.getByRole('combobox', { name: 'Category' }))
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['All Categories', 'App', 'Download']);
  });

  it('scrolls to the newest entry while auto-scroll is on, and not when it is off', async () => {
    fill();
    render(<LogsSection store={store} />);
    const area = pane();
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 900 });
    act(() => {
      store.info('App', 'one more');
    });
    expect(area.scrollTop).toBe(900);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Auto-scroll' }));
    area.scrollTop = 10;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 1200 });
    act(() => {
      store.info('App', 'and another');
    });
    expect(area.scrollTop).toBe(10);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Auto-scroll' }));
    expect(area.scrollTop).toBe(1200);
  });

  it('keeps the newest shown entry in view when the search or a filter changes while following', async () => {
    fill();
    render(<LogsSection store={store} />);
    const area = pane();
    const search = screen.getByRole('textbox', { name: 'Search logs' });
    await userEvent.type(search, 'hotkey');
    area.scrollTop = 0;
    Object.defineProperty(area, 'scrollHeight', { configurable: true, value: 2000 });
    await userEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(area.scrollTop).toBe(2000);
    area.scrollTop = 0;
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Level' }), 'info');
    expect(area.scrollTop).toBe(2000);
    // Not following: a change of the search leaves the pane where the user put it.
    await userEvent.click(screen.getByRole('checkbox', { name: 'Auto-scroll' }));
    area.scrollTop = 30;
    await userEvent.type(search, 'x');
    expect(area.scrollTop).toBe(30);
  });

  it('clears the store and the list, and never shows the marker of the clear', async () => {
    fill();
    render(<LogsSection store={store} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Category' }), 'Whisper');
    await userEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(store.getLogs()).toEqual([]);
    expect(counter()).toBe('Showing 0 of 0 logs');
    expect(screen.getByText('No logs to display')).toBeTruthy();
    expect(screen.queryByText('Logs cleared')).toBeNull();
    // The filters stay as they were.
    expect((screen.getByRole('combobox', { name: 'Category' }) as HTMLSelectElement).value).toBe('Whisper');
  });

  it('copies the shown entries and marks the button for a while', async () => {
    fill();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    render(<LogsSection store={store} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Category' }), 'Recording');
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith(store.exportAsText(store.getFilteredLogs({ category: 'Recording' })));
    expect(writeText.mock.calls[0][0].split('\n')).toHaveLength(2);
    expect(await screen.findByRole('button', { name: 'Copied!' })).toBeTruthy();
  });

  it('leaves the copy button as it was when the clipboard refuses', async () => {
    fill();
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    render(<LogsSection store={store} />);
    await userEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });

  it('downloads the shown entries as a text file named by the UTC time', async () => {
    fill();
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob);
      return 'blob:talvex/1';
    });
    URL.revokeObjectURL = vi.fn();
    let name = '';
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      name = this.download;
    });
    render(<LogsSection store={store} />);
    await userEvent.type(screen.getByRole('textbox', { name: 'Search logs' }), 'hotkey');
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    expect(click).toHaveBeenCalledTimes(1);
    expect(name).toMatch(/^talvex-logs-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.txt$/);
    expect(blobs[0].type).toBe('text/plain');
    expect(await readBlob(blobs[0])).toBe(store.exportAsText(store.getFilteredLogs({ search: 'hotkey' })));
    expect(screen.getByRole('status').textContent).toBe(`Saved to your Downloads folder as ${name}`);
  });

  it('starts afresh at every showing, with the entries made meanwhile', async () => {
    fill();
    const first = render(<LogsSection store={store} />);
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Level' }), 'error');
    first.unmount();
    store.info('App', 'while away');
    render(<LogsSection store={store} />);
    expect((screen.getByRole('combobox', { name: 'Level' }) as HTMLSelectElement).value).toBe('all');
    expect(counter()).toBe('Showing 6 of 6 logs');
  });
});

describe('dataText', () => {
  it.each([
    [undefined, null],
    [null, null],
    ['Already recording', 'Already recording'],
    [42, '42'],
    [false, 'false'],
    [{ a: [1, 2] }, '{"a":[1,2]}'],
  ])('%j', (data, text) => expect(dataText(data)).toBe(text));
});

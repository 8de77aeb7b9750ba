// The page's only way to reach the back end and the shell: commands by name with a JSON object
// of named arguments, and events through the shell's listener registry. Everything goes through
// the object that the shell injects into our pages, window.__TALVEX_IPC__.
//
// callCommand never retries, never times out and writes no log; a failure is always a plain
// string, the command's error text.
import type {
  BackendLogEntry,
  DialogFilter,
  ImportResult,
  ModelDownloadEvent,
  DownloadEvent,
  RecentTranscription,
  RecordingEvent,
  Settings,
  TranscriptionStats,
  UpdateAvailable,
  UpdateInfo,
  User,
  WhisperModelInfo,
} from './types';

export interface TalvexIpc {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  __dispatch(id: number, data: unknown): void;
}

declare global {
  interface Window {
    __TALVEX_IPC__?: TalvexIpc;
  }
}

type NoArgs = Record<string, never>;
type Empty = null;

// Every command the page sends: its arguments and its answer.
export interface CommandMap {
  get_settings: { args: NoArgs; result: Settings };
  save_settings: { args: { newSettings: Settings }; result: Empty };
  get_current_user: { args: NoArgs; result: User | null };
  logout: { args: NoArgs; result: Empty };
  login: { args: { email: string; password: string }; result: User };
  signup: { args: { email: string; password: string; name: string | null }; result: User };
  get_oauth_url: { args: { provider: 'google' | 'github' }; result: string };
  cancel_oauth_sign_in: { args: NoArgs; result: Empty };
  // Null when the account took the name; else why it is kept on this computer only.
  update_user_name: { args: { name: string }; result: string | null };
  get_account_url: { args: NoArgs; result: string };
  // The sync's report: its result lines joined with "; ".
  sync_now: { args: NoArgs; result: string };
  get_recent_transcriptions: { args: { limit: number; offset: number }; result: RecentTranscription[] };
  get_transcription_stats: { args: NoArgs; result: TranscriptionStats };
  delete_transcription: { args: { id: number }; result: Empty };
  retry_transcription: { args: { id: number }; result: string };
  paste_text: { args: { text: string }; result: Empty };
  copy_to_clipboard: { args: { text: string }; result: Empty };
  save_audio_to_path: { args: { id: number; destPath: string }; result: Empty };
  export_transcriptions: { args: { format: 'json' | 'csv'; destPath: string }; result: string };
  import_transcriptions: { args: { filePath: string }; result: ImportResult };
  check_for_updates: { args: NoArgs; result: UpdateInfo | null };
  has_update_channel: { args: NoArgs; result: boolean };
  get_autostart_enabled: { args: NoArgs; result: boolean };
  install_update: { args: NoArgs; result: Empty };
  update_hotkey: { args: { hotkeyType: 'pushToTalk' | 'toggle'; hotkey: string }; result: Empty };
  get_current_hotkeys: { args: NoArgs; result: { toggle: string; pushToTalk: string } };
  set_hotkeys_suspended: { args: { suspended: boolean }; result: Empty };
  get_whisper_models: { args: NoArgs; result: WhisperModelInfo[] };
  is_whisper_cli_installed: { args: NoArgs; result: boolean };
  download_whisper_cli: { args: NoArgs; result: Empty };
  download_whisper_model: { args: { modelName: string }; result: Empty };
  delete_whisper_model: { args: { modelName: string }; result: Empty };
  start_recording: { args: { mode: 'toggle' | 'push_to_talk' }; result: Empty };
  // The transcribed text.
  stop_recording: { args: NoArgs; result: string };
  reset_recording: { args: NoArgs; result: Empty };
  show_overlay: { args: { position: string }; result: Empty };
  close_overlay: { args: NoArgs; result: Empty };

  'plugin:event|listen': {
    args: { event: string; target: { kind: 'Any' }; handler: number };
    result: number;
  };
  'plugin:event|unlisten': { args: { event: string; eventId: number }; result: Empty };
  'plugin:event|emit': { args: { event: string; payload: unknown }; result: Empty };
  'plugin:window|minimize': { args: { label: string }; result: Empty };
  'plugin:window|maximize': { args: { label: string }; result: Empty };
  'plugin:window|unmaximize': { args: { label: string }; result: Empty };
  'plugin:window|hide': { args: { label: string }; result: Empty };
  'plugin:window|is_maximized': { args: { label: string }; result: boolean };
  'plugin:window|is_focused': { args: { label: string }; result: boolean };
  'plugin:window|start_dragging': { args: NoArgs; result: Empty };
  'plugin:window|internal_toggle_maximize': { args: { label: string }; result: Empty };
  'plugin:dialog|open': {
    args: { options: { filters: DialogFilter[]; multiple: boolean } };
    result: string | null;
  };
  'plugin:dialog|save': {
    args: { options: { filters: DialogFilter[]; defaultPath: string; title?: string } };
    result: string | null;
  };
  'plugin:dialog|message': { args: { message: string }; result: Empty };
  'plugin:dialog|confirm': { args: { message: string }; result: boolean };
  'plugin:shell|open': { args: { path: string }; result: Empty };
  'plugin:app|set_app_theme': { args: { theme: 'dark' | 'light' | null }; result: Empty };
}

// Every event the page listens to, with its payload.
export interface EventMap {
  hotkey_toggle: null;
  hotkey_push_start: null;
  hotkey_push_stop: null;
  recording_event: RecordingEvent;
  backend_log: BackendLogEntry;
  update_available: UpdateAvailable;
  whisper_cli_download: DownloadEvent;
  whisper_download: ModelDownloadEvent;
  oauth_success: User;
  oauth_error: string;
  // The browser sign-in waits no more: accepted, cancelled or out of time.
  oauth_wait_ended: null;
  // Sent by window "main" to window "overlay": the pill's notice for a dictation that could not
  // start (no microphone, ...).
  overlay_notice: OverlayNotice;
  // The theme switched in window "main".
  theme_changed: { theme: 'dark' | 'light' };
  // Window "main" runs a retry of a stored recording: the pill shows its processing form.
  overlay_processing: null;
}

export interface OverlayNotice {
  label: string;
}

export type CommandName = keyof CommandMap;
export type EventName = keyof EventMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandResult<C extends CommandName> = CommandMap[C]['result'];

// An event as the shell delivers it to a handler.
export interface EventRecord<E extends EventName = EventName> {
  event: E;
  id: number;
  payload: EventMap[E];
}

export type Unlisten = () => Promise<void>;

function ipc(): TalvexIpc {
  const bridge = window.__TALVEX_IPC__;
  if (!bridge) throw 'The command bridge is not available';
  return bridge;
}

// The failure of a call as the plain text that callers show or log.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The label of the window this page runs in ("main" or "overlay").
export function windowLabel(): string {
  return window.__TALVEX_IPC__?.label ?? 'main';
}

// The arguments after the command's name: none or `{}` for a command without arguments.
export type CommandArgsParam<C extends CommandName> = CommandArgs<C> extends NoArgs
  ? [args?: NoArgs]
  : [args: CommandArgs<C>];

// How a caller reaches the program: callCommand, or a stand-in with the same type in tests.
export type CallCommand = <C extends CommandName>(command: C, ...rest: CommandArgsParam<C>) => Promise<CommandResult<C>>;

// Sends one command; resolves with its answer or rejects with its error text.
export async function callCommand<C extends CommandName>(
  command: C,
  ...rest: CommandArgsParam<C>
): Promise<CommandResult<C>> {
  const args = rest[0] ?? {};
  try {
    return (await ipc().invoke(command, args)) as CommandResult<C>;
  } catch (error) {
    throw errorText(error);
  }
}

// Registers a handler for one event name. Resolves, once the shell has answered, with the
// operation that removes the listener again; events sent before that are not delivered.
export async function listenEvent<E extends EventName>(
  event: E,
  handler: (record: EventRecord<E>) => void,
): Promise<Unlisten> {
  const bridge = ipc();
  const handlerId = bridge.transformCallback((data) => handler(data as EventRecord<E>));
  let eventId: number;
  try {
    eventId = await callCommand('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }
  let removed = false;
  return async () => {
    if (removed) return;
    removed = true;
    bridge.unregisterCallback(handlerId);
    await callCommand('plugin:event|unlisten', { event, eventId });
  };
}

// Shows a message box and does not wait for it.
export function showMessage(message: string): void {
  callCommand('plugin:dialog|message', { message }).catch((error) =>
    console.error('Failed to show message', error),
  );
}

// Asks a question with confirm and cancel buttons; true when the user confirms.
export function askConfirm(message: string): Promise<boolean> {
  return callCommand('plugin:dialog|confirm', { message });
}

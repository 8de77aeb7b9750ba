// Records that travel over the bridge. Field names are the back end's wire names exactly:
// camelCase for settings and account records, snake_case for history, statistics and event payloads.

export type WhisperModelName = 'auto' | 'tiny' | 'base' | 'small' | 'medium' | 'turbo' | 'large';
export type OverlayPosition =
  | 'top-right'
  | 'top-left'
  | 'top-center'
  | 'bottom-right'
  | 'bottom-left'
  | 'bottom-center'
  | 'center';
export type LlmProvider = 'none' | 'local' | 'groq';

export interface Settings {
  hotkeyPushToTalk: string;
  hotkeyToggle: string;
  whisperModel: string;
  llmCleanupEnabled: boolean;
  llmProvider: string;
  groqApiKey: string;
  overlayPosition: string;
  overlayDurationMs: number;
  autoStart: boolean;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  hotkeyPushToTalk: 'Ctrl+Space',
  hotkeyToggle: 'Ctrl+Alt+Space',
  whisperModel: 'auto',
  llmCleanupEnabled: false,
  llmProvider: 'none',
  groqApiKey: '',
  autoStart: false,
  overlayPosition: 'bottom-center',
  overlayDurationMs: 3000,
});

export interface User {
  id: string;
  email: string;
  name: string | null;
}

export interface RecentTranscription {
  id: number;
  text: string;
  created_at: string;
  duration_ms: number;
  word_count: number;
  has_audio: boolean;
}

export interface TranscriptionStats {
  total_transcriptions: number;
  total_words: number;
  total_duration_ms: number;
  streak_days: number;
  average_wpm: number;
}

export interface ImportResult {
  imported: number;
  skipped: number;
  total: number;
}

export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
}

export interface WhisperModelInfo {
  name: string;
  filename: string;
  size_mb: number;
  is_downloaded: boolean;
}

// "microphone_lost": the recording's stream failed while it ran (its error in `error`); the stop
// that follows ends that recording with "error".
export type RecordingEventType = 'started' | 'microphone_lost' | 'stopped' | 'transcribing' | 'completed' | 'error';

export interface RecordingEvent {
  // Other texts may arrive; the page ignores them.
  event_type: RecordingEventType | (string & {});
  text?: string | null;
  error?: string | null;
}

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface BackendLogEntry {
  level: LogLevel | (string & {});
  category: string;
  message: string;
  data: string | null;
}

export interface UpdateAvailable {
  version: string;
  body: string | null;
}

export interface DownloadEvent {
  status: 'started' | 'progress' | 'completed' | 'error';
  progress: number;
  downloaded?: number;
  total?: number;
  error?: string;
}

export interface ModelDownloadEvent extends DownloadEvent {
  model: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// Whether the settings page is recording a new dictation shortcut. While it is, the page gets
// every key (the global shortcuts are let go) and no dictation starts. Only the page's own
// memory: a reload ends the recording, and the back end then takes the shortcuts back.
let capturing = false;

export function setShortcutCaptureActive(active: boolean): void {
  capturing = active;
}

export function isShortcutCaptureActive(): boolean {
  return capturing;
}

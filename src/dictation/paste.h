// The paste and copy commands: the text goes onto the system clipboard, and a paste then types
// Ctrl+V into whatever window has the keyboard focus. The clipboard's earlier content is not
// restored. Both commands hold the clipboard-ready lock for their whole run, so they never
// overlap. Command thread.
#pragma once

#include <string_view>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "dictation/clipboard.h"
#include "dictation/key_sender.h"

namespace talvex::dictation {

// The clipboard write; a failure is kAccess with the facility's text.
Result<void, ClipboardError> SetClipboardText(Clipboard& clipboard, std::string_view text);

// Clipboard, 50 ms wait, then Ctrl down, v, Ctrl up. Stops at the first failure; the keyboard
// session, when it was opened, is closed last, which lets go of a Control key still held.
Result<void, ClipboardError> PasteViaClipboard(Clipboard& clipboard, KeySender& keys,
                                               std::string_view text);

// The work of the paste_text and copy_to_clipboard commands: each holds the clipboard lock for
// its run and logs its steps through `events`.
Result<void> PasteText(Guarded<bool>& clipboard_ready, Clipboard& clipboard, KeySender& keys,
                       EventSink& events, std::string_view text);
Result<void> CopyToClipboard(Guarded<bool>& clipboard_ready, Clipboard& clipboard,
                             EventSink& events, std::string_view text);

}  // namespace talvex::dictation

// The bodies of the speech engine's download and deletion commands: they run the routines of
// downloads.h and report their steps as backend_log lines, console records and the
// whisper_cli_download / whisper_download events.
//
// The downloads run on a task of the task pool; the deletion on the command thread.
#pragma once

#include <optional>
#include <string>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "whisper/downloads.h"
#include "whisper/whisper_engine.h"

namespace talvex::whisper {

// The cached engine: the `whisper` slot of the application state.
using EngineSlot = Guarded<std::optional<WhisperEngine>>;

// download_whisper_cli: answers null, or the failure's text form.
Result<Json> DownloadWhisperCli(EventSink& events, const DownloadSources& sources);

// download_whisper_model: answers null, "Unknown model: {}", or the failure's text form.
Result<Json> DownloadWhisperModel(EventSink& events, const DownloadSources& sources,
                                  const std::string& model_name);

// delete_whisper_model: empties the engine slot, then removes the model file. Answers null,
// "Unknown model: {}", the poisoned-lock text, or the failure's text form.
Result<Json> DeleteWhisperModel(EventSink& events, EngineSlot& engine, const std::string& model_name);

}  // namespace talvex::whisper

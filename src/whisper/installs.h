// The installs of the speech engine's files as a person asks for them: they run the routines of
// downloads.h and report their steps as backend_log lines, console records and the
// whisper_cli_download / whisper_download events.
//
// The downloads run on a task of the task pool; the deletion on the command thread.
#pragma once

#include <optional>
#include <string>

#include "base/event_sink.h"
#include "base/guarded.h"
#include "base/result.h"
#include "whisper/downloads.h"
#include "whisper/whisper_engine.h"

namespace talvex::whisper {

// Downloads and unpacks the recogniser. Fails with the failure's text form.
Result<void> DownloadWhisperCli(EventSink& events, const DownloadSources& sources);

// Downloads one model file. Fails with "Unknown model: {}" or the failure's text form.
Result<void> DownloadWhisperModel(EventSink& events, const DownloadSources& sources,
                                  const std::string& model_name);

// Empties the engine slot, then removes the model file. Fails with "Unknown model: {}", the
// poisoned-lock text, or the failure's text form.
Result<void> DeleteWhisperModel(EventSink& events, EngineSlot& engine,
                                const std::string& model_name);

}  // namespace talvex::whisper

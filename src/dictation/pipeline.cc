#include "dictation/pipeline.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "audio/recording_wav.h"
#include "base/log_bridge.h"
#include "base/unicode_text.h"
#include "database/export.h"
#include "database/history.h"
#include "dictation/errors.h"
#include "dictation/feedback_sound.h"
#include "dictation/non_speech.h"
#include "dictation/recording_controller.h"
#include "dictation/recording_event.h"
#include "dictation/recording_files.h"
#include "records/settings_fields.h"
#include "settings/settings.h"
#include "whisper/catalogue.h"

namespace talvex::dictation {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kWhisper = "Whisper";
constexpr std::string_view kDatabase = "Database";
constexpr std::string_view kRetry = "Retry";
constexpr std::string_view kNotInstalledText =
    "[Whisper not installed. Please download it in Settings > Transcription]";
constexpr std::string_view kNoModelText =
    "[No Whisper model downloaded. Please download a model in Settings > Transcription]";

struct Levels {
  std::size_t n = 0;
  float duration = 0, peak = 0, rms = 0;
};

// Peak and rms in one pass over the samples. The sums run in kLanes interleaved partial sums
// (sample i goes to lane i % kLanes) that are added up at the end: the loop is written so that
// the compiler can keep the lanes in vector registers. NaN samples are ignored by the peak, as
// `a > peak` is false for them.
Levels Measure(const std::vector<float>& samples, std::uint32_t rate) {
  constexpr std::size_t kLanes = 8;
  Levels levels;
  levels.n = samples.size();
  levels.duration = rate == 0 ? 0.0f : static_cast<float>(levels.n) / static_cast<float>(rate);
  std::array<float, kLanes> peak{}, sum{};
  const std::size_t whole = levels.n - levels.n % kLanes;
  const float* x = samples.data();
  for (std::size_t i = 0; i < whole; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float a = std::fabs(x[i + lane]);
      peak[lane] = a > peak[lane] ? a : peak[lane];
      sum[lane] += x[i + lane] * x[i + lane];
    }
  }
  for (std::size_t i = whole; i < levels.n; ++i) {
    const float a = std::fabs(x[i]);
    peak[i - whole] = a > peak[i - whole] ? a : peak[i - whole];
    sum[i - whole] += x[i] * x[i];
  }
  float total = 0;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    levels.peak = peak[lane] > levels.peak ? peak[lane] : levels.peak;
    total += sum[lane];
  }
  // An empty recording has no level at all: 0, not the NaN of 0 / 0.
  levels.rms = levels.n == 0 ? 0.0f : std::sqrt(total / static_cast<float>(levels.n));
  return levels;
}

// "{:.4}", with NaN written as "NaN".
std::string Fixed(float value, int decimals) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

std::int64_t DurationMs(float seconds) {
  const float ms = seconds * 1000.0f;
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::int64_t ElapsedMs(Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return secs.count() * 1000 + nanos.count() / 1'000'000;
}

// Answers a successful status text with its "completed" event.
Result<std::string> Completed(EventSink& events, std::string text) {
  EmitRecordingEvent(events, "completed", text);
  return text;
}

Result<std::string> FailedWithEvent(EventSink& events, std::string_view category,
                                    std::string text) {
  Report(events, LogLevel::kError, category, text);
  EmitRecordingEvent(events, "error", std::nullopt, text);
  return Fail(std::move(text));
}

// The model that the stored whisper_model setting chooses, when it names a downloaded model.
// A missing or unreadable setting counts as auto.
std::optional<whisper::WhisperModel> StoredModelChoice(const database::Database& db) {
  auto stored = database::GetSetting(db, records::settings::kWhisperModel.column);
  if (!stored || !stored->has_value()) return std::nullopt;
  auto setting = settings::ParseStoredEnum<settings::WhisperModel>(**stored);
  if (!setting) return std::nullopt;
  return whisper::ChosenModel(*setting);
}

// Drops a cached engine that runs another model than the one the user chose, so that the
// engine is built again for the chosen one. Under auto the cached engine stays.
void DropEngineOfOtherModel(std::optional<whisper::WhisperEngine>& engine,
                            std::optional<whisper::WhisperModel> chosen) {
  if (!engine || !chosen) return;
  auto path = whisper::ModelFilePath(*chosen);
  if (path && engine->model_path() != *path) engine.reset();
}

// Why no engine could be prepared. Each caller answers its own text for it.
struct EngineUnavailable {
  enum class Reason { kNoRecogniser, kNoModel, kCreateFailed };
  Reason reason;
  std::string cause;  // kCreateFailed: the engine's error text
};

// Leaves an engine of the chosen model (under auto, the best downloaded one) in `engine`: the
// cached one when it runs that model, else a new one. `trace` receives the steps of building a
// new engine; null builds it silently.
tl::expected<void, EngineUnavailable> PrepareEngine(std::optional<whisper::WhisperEngine>& engine,
                                                    std::optional<whisper::WhisperModel> chosen,
                                                    EventSink* trace) {
  using Reason = EngineUnavailable::Reason;
  auto report = [trace](LogLevel level, std::string_view text) {
    if (trace != nullptr) Report(*trace, level, kWhisper, text);
  };
  DropEngineOfOtherModel(engine, chosen);
  if (engine.has_value()) return {};
  report(LogLevel::kInfo, "Initializing Whisper engine...");
  if (!whisper::IsWhisperCliInstalled()) {
    report(LogLevel::kWarn, "Whisper CLI not installed");
    return tl::unexpected(EngineUnavailable{Reason::kNoRecogniser, {}});
  }
  const auto model = chosen.value_or(whisper::PickAvailableModel());
  if (trace != nullptr) {
    Reportf(*trace, LogLevel::kDebug, kWhisper, "Selected model: {}",
            whisper::Entry(model).display_name);
  }
  if (!whisper::HasWhisperModel()) {
    report(LogLevel::kWarn, "No Whisper model downloaded");
    return tl::unexpected(EngineUnavailable{Reason::kNoModel, {}});
  }
  auto created = whisper::WhisperEngine::Create(model);
  if (!created)
    return tl::unexpected(EngineUnavailable{Reason::kCreateFailed, created.error().Text()});
  engine.emplace(std::move(*created));
  report(LogLevel::kInfo, "Whisper engine initialized successfully");
  return {};
}

// What the recorder captured, at the rate it captured it, and the error that ended its stream.
struct Capture {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::optional<std::string> stream_error;
};

// Stops the recorder and takes its samples.
Result<Capture> TakeCapture(const PipelineSlots& slots, EventSink& events) {
  auto recorder = slots.recorder.Lock();
  if (recorder.poisoned()) return PoisonedLockError();
  if (!*recorder) {
    Report(events, LogLevel::kError, kRecordingCategory, "No audio recorder available");
    return Fail("No audio recorder");
  }
  Capture capture;
  capture.samples = (*recorder)->Stop();
  capture.rate = (*recorder)->SampleRate();
  capture.stream_error = (*recorder)->StreamError();
  return capture;
}

// Reports the capture's levels; false when it is too short to transcribe.
bool ReportLevels(EventSink& events, const Levels& levels, std::uint32_t rate) {
  Reportf(events, LogLevel::kInfo, kRecordingCategory,
          "Recording stopped: {} samples ({}s) at {}Hz | Max amp: {}, RMS: {}", levels.n,
          Fixed(levels.duration, 1), rate, Fixed(levels.peak, 4), Fixed(levels.rms, 4));
  if (levels.peak < 0.01f) {
    Report(events, LogLevel::kWarn, kRecordingCategory, "Audio levels very low - check microphone");
  }
  if (levels.n < rate / 2) {
    Reportf(events, LogLevel::kWarn, kRecordingCategory, "Recording too short: {}s (min 0.5s)",
            Fixed(levels.duration, 2));
    return false;
  }
  return true;
}

// The result text of a recogniser run: a status message for silence, the text with non-speech
// markers filtered out otherwise.
std::string ResultText(EventSink& events, const std::string& transcribed) {
  if (transcribed.empty()) {
    Report(events, LogLevel::kInfo, kWhisper, "No speech detected in audio");
    return "No speech detected";
  }
  std::string result = FilterNonSpeech(transcribed);
  if (result != transcribed) {
    Reportf(events, LogLevel::kInfo, kWhisper, "Non-speech detected: '{}' \u2192 '{}'",
            text::TrimWhiteSpace(transcribed), result);
  } else {
    Reportf(events, LogLevel::kInfo, kWhisper, "Transcription complete: {} chars",
            transcribed.size());
  }
  return result;
}

Result<void> StoreFailed(EventSink& events, const Error& cause) {
  std::string text = "Failed to save transcription: " + cause.text();
  Report(events, LogLevel::kError, kDatabase, text);
  return Fail(std::move(text));
}

// Steps of the storage of one dictation, under the db lock. Fails "Failed to save
// transcription: {}" (logged here) when the row is not stored: its insert or the commit failed.
// The day totals and the recording are the row's extras: their failures are warnings.
Result<void> Store(const PipelineSlots& slots, const database::Database& db, EventSink& events,
                   const std::string& text, std::span<const float> samples_16k,
                   std::int64_t audio_ms, std::int64_t processing_ms, std::string_view model_name) {
  database::NewTranscription row;
  row.text = text;
  row.audio_duration_ms = audio_ms;
  row.processing_time_ms = processing_ms;
  {
    auto window = slots.active_window.Lock();
    if (!window.poisoned() && window->has_value()) {
      row.active_window_title = (*window)->title;
      row.active_window_process = (*window)->process_name;
    }
  }
  {
    auto mode = slots.recording_mode.Lock();
    row.recording_mode = mode.poisoned() ? std::string(kDefaultRecordingMode) : *mode;
  }
  row.model_used = std::string(model_name);
  row.llm_cleanup_used = false;

  // The row, its day totals, its recording path and the retention commit together, with one
  // sync instead of one per statement. Each step's own failure is handled as before: a failed
  // statement takes back only itself.
  auto transaction = database::Transaction::Begin(db);
  auto id = database::InsertTranscription(db, row);
  if (!id) return StoreFailed(events, id.error());
  Reportf(events, LogLevel::kInfo, kDatabase, "Saved transcription #{}", *id);
  const auto words = static_cast<std::int64_t>(database::CountWords(text));
  if (auto stats = database::RecordDailyStats(db, words, audio_ms, processing_ms); !stats) {
    Reportf(events, LogLevel::kWarn, kDatabase, "Failed to update daily stats: {}",
            stats.error().text());
  }
  std::optional<std::string> recording;
  if (auto saved = SaveRecordingWav(samples_16k, audio::kRecordingRate, *id); saved) {
    recording = *saved;
    Reportf(events, LogLevel::kInfo, kAudioCategory, "Saved audio file: {}", *saved);
    if (auto set = database::SetAudioPath(db, *id, *saved); !set) {
      Reportf(events, LogLevel::kWarn, kAudioCategory, "Failed to update audio path: {}",
              set.error().text());
    }
  } else {
    Reportf(events, LogLevel::kWarn, kAudioCategory, "Failed to save audio file: {}",
            saved.error().text());
  }
  const std::vector<PrunedRecording> pruned = ClearOldRecordingPaths(db, events);
  // Without a transaction every statement has committed by itself; with one, the pruned files
  // go only once their cleared paths are committed.
  if (transaction) {
    // A statement that fails on a full disk can take the whole transaction back, the row with it;
    // the recording of a row that is not stored goes too.
    Result<void> commit =
        db.InTransaction() ? transaction->Commit() : Fail("the transaction was rolled back");
    if (!commit) {
      std::error_code ec;
      if (recording) fs::remove(*recording, ec);
      return StoreFailed(events, commit.error());
    }
  }
  DeleteRecordingFiles(pruned, events);
  return Ok();
}

}  // namespace

Result<std::string> StopRecording(PipelineSlots slots, EventSink& events,
                                  const PipelineHooks& hooks) {
  Report(events, LogLevel::kInfo, kRecordingCategory, "Stopping recording...");
  const auto start = Clock::now();

  auto recording = slots.is_recording.Lock();
  if (recording.poisoned()) return PoisonedLockError();
  if (!*recording) {
    Report(events, LogLevel::kWarn, kRecordingCategory,
           "Not currently recording, ignoring stop request");
    return Fail(std::string(kNotRecording));
  }
  *recording = false;
  if (hooks.sounds) PlayFeedbackSound(*hooks.sounds, "stop");
  EmitRecordingEvent(events, "stopped");
  EmitRecordingEvent(events, "transcribing");

  ASSIGN_OR_RETURN(const Capture capture, TakeCapture(slots, events));
  // A microphone lost during the recording: what was captured is a fragment, neither
  // transcribed nor pasted.
  if (capture.stream_error) {
    return FailedWithEvent(events, kAudioCategory, "Audio stream error: " + *capture.stream_error);
  }
  const Levels levels = Measure(capture.samples, capture.rate);
  if (!ReportLevels(events, levels, capture.rate)) return Completed(events, "Recording too short");

  auto engine = slots.whisper.Lock();
  if (engine.poisoned()) return PoisonedLockError();
  std::optional<whisper::WhisperModel> chosen;
  {
    auto db = slots.db.Lock();
    if (db.poisoned()) return PoisonedLockError();
    chosen = StoredModelChoice(*db);
  }
  if (auto prepared = PrepareEngine(*engine, chosen, &events); !prepared) {
    { auto released = std::move(engine); }
    switch (prepared.error().reason) {
      case EngineUnavailable::Reason::kNoRecogniser:
        return Completed(events, std::string(kNotInstalledText));
      case EngineUnavailable::Reason::kNoModel: return Completed(events, std::string(kNoModelText));
      case EngineUnavailable::Reason::kCreateFailed:
        return FailedWithEvent(events, kWhisper,
                               "Failed to initialize Whisper: " + prepared.error().cause);
    }
  }
  Report(events, LogLevel::kInfo, kWhisper, "Starting transcription...");
  // Resampled once, for the recogniser and for the stored recording alike.
  std::vector<float> resampled;
  std::span<const float> at_16k = capture.samples;
  if (capture.rate != audio::kRecordingRate) {
    resampled = audio::ResampleTo16k(capture.samples, capture.rate);
    at_16k = resampled;
  }
  auto transcribed = (*engine)->Transcribe(at_16k, audio::kRecordingRate);
  if (!transcribed) {
    return FailedWithEvent(events, kWhisper, "Transcription failed: " + transcribed.error().Text());
  }
  const std::string result = ResultText(events, *transcribed);

  if (!result.empty() && !IsStatusMessage(result)) {
    const std::int64_t processing_ms = ElapsedMs(start);
    const std::int64_t audio_ms = DurationMs(levels.duration);
    const std::string_view model_name =
        whisper::Entry(chosen.value_or(whisper::PickAvailableModel())).display_name;
    auto db = slots.db.Lock();
    if (db.poisoned()) return PoisonedLockError();
    if (auto stored =
            Store(slots, *db, events, result, at_16k, audio_ms, processing_ms, model_name);
        !stored) {
      // The dictation is the run's failure, but its words are not lost: the closing "error"
      // event carries them beside the failure, for the page to paste.
      EmitRecordingEvent(events, "error", result, stored.error().text());
      if (hooks.start_auto_sync) hooks.start_auto_sync();
      return tl::unexpected(stored.error());
    }
  }

  EmitRecordingEvent(events, "completed", result);
  if (hooks.start_auto_sync) hooks.start_auto_sync();
  return result;
}

Result<std::string> RetryTranscription(Guarded<database::Database>& db_slot,
                                       whisper::EngineSlot& whisper_slot, EventSink& events,
                                       std::int64_t id) {
  Reportf(events, LogLevel::kInfo, kRetry, "Retrying transcription #{}", id);
  std::vector<float> samples;
  std::optional<whisper::WhisperModel> chosen;
  {
    auto db = db_slot.Lock();
    if (db.poisoned()) return PoisonedLockError();
    chosen = StoredModelChoice(*db);
    ASSIGN_OR_RETURN(const std::optional<std::string> path, database::GetAudioPath(*db, id));
    if (!path) return Fail(std::string(kNoAudioFile));
    std::error_code ec;
    const auto status = fs::status(*path, ec);
    (void)status;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      (void)database::ClearAudioPath(*db, id);  // its result is of no interest
      return Fail(std::string(kAudioFileGone));
    }
    auto reader = audio::WavReader::Open(*path);
    if (!reader) return Fail("Failed to read audio file: {}", reader.error().text());
    auto read = reader->ReadSamples();
    if (!read) return Fail("Failed to read samples: {}", read.error().text());
    samples = std::move(*read);
  }

  std::string text;
  {
    auto engine = whisper_slot.Lock();
    if (engine.poisoned()) return PoisonedLockError();
    if (auto prepared = PrepareEngine(*engine, chosen, nullptr); !prepared) {
      switch (prepared.error().reason) {
        case EngineUnavailable::Reason::kNoRecogniser: return Fail("Whisper CLI not installed");
        case EngineUnavailable::Reason::kNoModel: return Fail("No Whisper model downloaded");
        case EngineUnavailable::Reason::kCreateFailed:
          return Fail("Failed to initialize Whisper: {}", prepared.error().cause);
      }
    }
    auto transcribed = (*engine)->Transcribe(samples, audio::kRecordingRate);
    if (!transcribed) return Fail("Transcription failed: {}", transcribed.error().Text());
    text = std::move(*transcribed);
  }

  auto db = db_slot.Lock();
  if (db.poisoned()) return PoisonedLockError();
  if (auto updated = database::UpdateTranscriptionText(*db, id, text); !updated) {
    return Fail("Failed to update transcription: {}", updated.error().text());
  }
  Reportf(events, LogLevel::kInfo, kRetry, "Transcription #{} updated: {} chars", id, text.size());
  return text;
}

}  // namespace talvex::dictation

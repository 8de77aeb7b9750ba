/*
 * Lays out a data directory so that a recogniser program, its canned answer and at least one model
 * file are in place. The directories come first because the later steps write into them, and the
 * first failing step ends the work, leaving what was already written.
 */
#include "stand_in_recogniser.h"

#include <fstream>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "whisper/catalogue.h"

namespace talvex::test_host {

namespace fs = std::filesystem;

Result<void> InstallStandInRecogniser(const fs::path& data_dir, const Json& answer) {
  const fs::path program = FAKE_WHISPER_CLI;
  const fs::path whisper_dir = data_dir / whisper::kWhisperFolder;
  const fs::path models_dir = data_dir / whisper::kModelsFolder;
  RETURN_IF_ERROR(paths::EnsurePrivateDirectory(whisper_dir));
  RETURN_IF_ERROR(paths::EnsurePrivateDirectory(models_dir));

  const fs::path cli = whisper_dir / whisper::kCliProgramName;
  std::error_code ec;
  fs::copy_file(program, cli, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail("cannot copy {} to {}: {}", program.string(), cli.string(), ec.message());

  const fs::path config = whisper_dir / "fake-whisper.json";
  std::ofstream out(config, std::ios::binary | std::ios::trunc);
  out << answer.dump();
  // Closing flushes the buffer, so the check after it also catches a write that fails late.
  out.close();
  if (!out) return Fail("cannot write {}", config.string());

  // One downloadable model already present is enough, and it is left untouched.
  for (whisper::WhisperModel model : whisper::DownloadableModels()) {
    if (fs::exists(models_dir / whisper::Entry(model).file_name, ec)) return Ok();
  }
  const fs::path base = models_dir / whisper::Entry(whisper::WhisperModel::kBase).file_name;
  std::ofstream empty(base, std::ios::binary | std::ios::trunc);
  if (!empty) return Fail("cannot write {}", base.string());
  return Ok();
}

}  // namespace talvex::test_host

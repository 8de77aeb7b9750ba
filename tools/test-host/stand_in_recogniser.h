// The stand-in recogniser in the host's data directory: with it the dictation's speech engine is
// ready at once, as after the recogniser's and a model's download, and answers what the test
// asks for.
#pragma once

#include <filesystem>

#include "base/json.h"
#include "base/result.h"

namespace talvex::test_host {

// Copies the stand-in program (tools/fake-whisper-cli, built with the host) to whisper/whisper-cli
// in `data_dir`, writes `answer` beside it as its fake-whisper.json (the text it recognises, an
// exit status, a delay: see tools/fake-whisper-cli) and, when no model file is there yet, an
// empty base model file into models/.
Result<void> InstallStandInRecogniser(const std::filesystem::path& data_dir, const Json& answer);

}  // namespace talvex::test_host

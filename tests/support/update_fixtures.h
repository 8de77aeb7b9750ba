// Fixtures for the updater's tests: minisign key pairs and signatures made by the real minisign
// program, tar.gz packages built in memory, and folder snapshots.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace talvex::testing {

std::string Base64(std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes, bool executable = false);

// A minisign key pair generated without a password in its own folder.
class MinisignSigner {
 public:
  MinisignSigner();
  // Base64 of the .pub file text, the form of the configured public key.
  const std::string& public_key() const { return public_key_; }
  // The secret key file, without a password.
  std::filesystem::path secret_key_path() const { return folder_.path() / "key.sec"; }
  // Base64 of the .minisig file text for `data`. Prehashed unless `legacy`.
  std::string Sign(std::string_view data, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:0\tfile:package") const;
  // The signature of a release as scripts/sign-release.sh makes it: its trusted comment names
  // the package's file (the last component of `url`) and `version`.
  std::string SignRelease(std::string_view data, std::string_view version,
                          std::string_view url) const;

 private:
  TempDir folder_;
  std::string public_key_;
};

// "timestamp:0\tfile:<file>\tversion:<version>": a release's trusted comment.
std::string ReleaseComment(std::string_view version, std::string_view file);

// One entry of a test archive. A link target makes a symbolic link.
struct ArchiveEntry {
  std::string name;
  std::string content;
  int mode = 0644;
  bool directory = false;
  std::string symlink_target;
};

// A gzip-compressed tar archive of `entries`, in memory.
std::string MakeTarGz(const std::vector<ArchiveEntry>& entries);

// Every file, folder and link under `root` (relative name -> content, "<dir>" or "-> target").
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

// A shell script that writes `marker_text` into the file `marker` beside itself when run.
std::string MarkerProgram(std::string_view marker, std::string_view marker_text);

}  // namespace talvex::testing

/*
 * Makes the inputs of updater tests and records their results on disk. Signatures come from
 * running the minisign program on files in the signer's own folder, and both keys and signatures
 * are handed out as Base64 of the whole file text. Archives are written by libarchive into a
 * memory buffer sized beforehand. The file helpers serve the signer and the snapshots as well as
 * tests. A failed minisign run throws, which lets the constructor report it too.
 */
#include "support/update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "base/process.h"

namespace talvex::testing {
namespace fs = std::filesystem;

std::string Base64(std::string_view bytes) {
  // The length libsodium gives includes the terminating NUL: 3 bytes need 4 characters, so 5 are
  // reserved and the last is cut off below. Empty input reserves 1 and ends as an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view bytes, bool executable) {
  fs::create_directories(path.parent_path());
  // Replaces any earlier content. The stream is a temporary, so the file is written out and closed
  // before its permissions change.
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (executable) fs::permissions(path, fs::perms(0755));
}

namespace {

void MustRun(const std::vector<std::string>& argv) {
  auto out = process::Run(argv);
  if (!out || !out->Succeeded()) {
    throw std::runtime_error("minisign failed: " + (out ? out->stderr_bytes : out.error().text()));
  }
}

}  // namespace

MinisignSigner::MinisignSigner() {
  const fs::path pub = folder_.path() / "key.pub";
  // -W makes a key without a password, so neither this run nor a later signature stops at a
  // prompt.
  MustRun({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s",
           (folder_.path() / "key.sec").string()});
  public_key_ = Base64(ReadFile(pub));
}

// Each call reuses the same two file names in the signer's folder, so although it is const, calls
// on one signer must not overlap.
std::string MinisignSigner::Sign(std::string_view data, bool legacy,
                                 const std::string& trusted_comment) const {
  const fs::path file = folder_.path() / "data";
  const fs::path sig = folder_.path() / "data.minisig";
  WriteFile(file, data);
  std::vector<std::string> argv = {
      "minisign", "-S",           "-s", (folder_.path() / "key.sec").string(),
      "-m",       file.string(),  "-x", sig.string(),
      "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  MustRun(argv);
  return Base64(ReadFile(sig));
}

std::string ReleaseComment(std::string_view version, std::string_view file) {
  return "timestamp:0\tfile:" + std::string(file) + "\tversion:" + std::string(version);
}

std::string MinisignSigner::SignRelease(std::string_view data, std::string_view version,
                                        std::string_view url) const {
  // The query goes first because it may hold a slash itself: "a/pkg.tar.gz?v=1/2" becomes
  // "a/pkg.tar.gz", then "pkg.tar.gz". With no slash rfind gives npos, npos + 1 is 0, and the
  // whole name is kept.
  url = url.substr(0, url.find_first_of("?#"));
  return Sign(data, false, ReleaseComment(version, url.substr(url.rfind('/') + 1)));
}

std::string MakeTarGz(const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  // Room for every entry even when its content does not compress, with the headers on top.
  std::size_t room = 1 << 20;
  // An entry of 6400 bytes adds 6400 + 100 + 1024 = 7524 to the 1 MiB start. The buffer cannot
  // grow once libarchive has been given its address.
  for (const ArchiveEntry& e : entries) room += e.content.size() + e.content.size() / 64 + 1024;
  std::vector<char> buffer(room);
  size_t used = 0;
  archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used);
  for (const ArchiveEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // `directory` wins over a link target, and `mode` and `content` describe only regular files:
    // the other two kinds get fixed permissions.
    if (e.directory) {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
    } else if (!e.symlink_target.empty()) {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.symlink_target.c_str());
      archive_entry_set_perm(entry.get(), 0777);
    } else {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
      // The tar header carries the size, so it must be set before the header is written.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(writer.get(), entry.get());
    if (!e.content.empty()) archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and what gzip still holds back; `used` is complete only
  // after it.
  archive_write_close(writer.get());
  return std::string(buffer.data(), used);
}

std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = fs::relative(it->path(), root);
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as "<dir>". The walk itself does not enter linked folders.
    if (it->is_symlink()) {
      out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel.string()] = "<dir>";
    } else {
      out[rel.string()] = ReadFile(it->path());
    }
  }
  return out;
}

// The script writes `<marker>.tmp` and then renames it, so whoever waits for the marker finds it
// with its full text. The arguments are pasted in unescaped: `marker_text` must hold no single
// quote, and `marker` nothing the shell expands inside double quotes.
std::string MarkerProgram(std::string_view marker, std::string_view marker_text) {
  return "#!/bin/sh\nprintf '%s' '" + std::string(marker_text) + "' > \"$(dirname \"$0\")/" +
         std::string(marker) + ".tmp\"\nmv \"$(dirname \"$0\")/" + std::string(marker) +
         ".tmp\" \"$(dirname \"$0\")/" + std::string(marker) + "\"\n";
}

}  // namespace talvex::testing

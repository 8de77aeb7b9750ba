// The three sync pushes and the release files.
#include <algorithm>

#include "backend/server_impl.h"
#include "backend/wire.h"

namespace talvex::backend {
namespace {

// Matches endings case-sensitively, so "notes.TXT" gets the octet-stream fallback. Only the end of
// the name counts: "latest.json.sig" is text/plain, not JSON.
std::string ContentTypeOf(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".json")) return "application/json";
  if (ends(".tar.gz") || ends(".tgz")) return "application/gzip";
  if (ends(".zip")) return "application/zip";
  if (ends(".sig") || ends(".minisig") || ends(".txt")) return "text/plain";
  return "application/octet-stream";
}

// The file below `root` that `relative` names, or nothing when it names no regular file there
// (empty, ".." or hidden components, or a link that leads out of the folder).
std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& root,
                                               std::string_view relative) {
  // A NUL would cut the path short once it reaches a system call, and refusing backslashes leaves
  // '/' as the only separator to reason about.
  if (relative.empty() || relative.find('\0') != std::string_view::npos ||
      relative.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path path = root;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash is seen: for "a/", the second round starts at
  // 2, equal to the size, and yields an empty part, which is refused. "a/b" ends with start at 4.
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part.front() == '.') return std::nullopt;
    path /= std::string(part);
    start = end + 1;
  }
  std::error_code error;
  // Both paths are resolved through their links before they are compared; a missing file fails
  // here too.
  const auto real_root = std::filesystem::canonical(root, error);
  if (error) return std::nullopt;
  const auto real = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(real, error)) return std::nullopt;
  // Compares whole components, not characters, so a root of /srv/rel does not accept
  // /srv/rel-old/x. Reaching the root's end means that all of it is a prefix.
  auto [root_end, unused] =
      std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  (void)unused;
  if (root_end != real_root.end()) return std::nullopt;
  return real;
}

}  // namespace

// Relies on its route being an account route with a JSON body: that is what sets both `user` and
// `body`. A storage error is passed up, and the sender turns it into a 500.
Result<Reply> Server::Impl::PushSettings(const Request& req) {
  auto settings = ReadSettings(*req.body);
  if (!settings) return Reply::Refusal(400, settings.error().message);
  RETURN_IF_ERROR(storage.PutSettings(req.user->id, *settings));
  return Reply::Answer(Json{{"success", true}});
}

Result<Reply> Server::Impl::PushTranscriptions(const Request& req) {
  auto push = ReadTranscriptions(req.text);
  if (!push) return Reply::Refusal(400, push.error().message);
  RETURN_IF_ERROR(storage.UpsertTranscriptions(req.user->id, push->rows));
  // The rows that fit are stored all the same, so that one odd row never holds up a history.
  if (!push->oversized.empty()) return Reply::Refusal(413, OversizedRowsText(push->oversized));
  return Reply::Answer(Json{{"success", true}, {"count", push->rows.size()}});
}

// A push that cannot be read is refused before storage is touched, so none of its rows are stored.
Result<Reply> Server::Impl::PushDailyStats(const Request& req) {
  auto rows = ReadDailyStats(req.text);
  if (!rows) return Reply::Refusal(400, rows.error().message);
  RETURN_IF_ERROR(storage.UpsertDailyStats(req.user->id, *rows));
  return Reply::Answer(Json{{"success", true}, {"count", rows->size()}});
}

Result<Reply> Server::Impl::ReleaseFile(const Request& req) {
  if (!config.releases_dir) return Reply::Refusal(404, "Not found");
  auto file = FileBelow(*config.releases_dir, req.http.matches[1].str());
  if (!file) return Reply::Refusal(404, "Not found");
  // The type is taken from the path before the path is moved out. The body stays empty because the
  // sender streams `file` instead.
  Reply reply{200, "", ContentTypeOf(*file)};
  reply.file = std::move(*file);
  return reply;
}

}  // namespace talvex::backend

// The front end's files, compressed inside the executable, and how a request path is answered.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace talvex::config {

// One file of the front end: a brotli stream, or, for a file that does not compress (the
// images), the file's bytes as they are. The bytes are read-only data of the executable and are
// never copied whole.
struct EmbeddedAsset {
  EmbeddedAsset() = default;
  // A brotli stream unless `is_compressed` is false.
  EmbeddedAsset(std::span<const std::uint8_t> stored,
                bool is_compressed = true)  // NOLINT: implicit
      : bytes(stored), compressed(is_compressed) {}

  std::span<const std::uint8_t> bytes;
  bool compressed = true;
};

// Key: the file's path below the front-end folder with a leading "/".
using EmbeddedAssetTable = std::map<std::string, EmbeddedAsset, std::less<>>;

// One answer. `bytes` views either `decompressed` or, for a file stored as it is, the table's
// own read-only bytes (no copy). Move-only, so that the view always belongs to its owner.
struct ServedAsset {
  ServedAsset() = default;
  ServedAsset(ServedAsset&&) noexcept = default;
  ServedAsset& operator=(ServedAsset&&) noexcept = default;
  ServedAsset(const ServedAsset&) = delete;
  ServedAsset& operator=(const ServedAsset&) = delete;

  std::span<const std::uint8_t> bytes;
  std::vector<std::uint8_t> decompressed;  // empty for a file stored as it is
  std::string content_type;
};

// Answers one request path (no query, no fragment) from the table, with the fallbacks
// name, name.html, name/index.html, index.html. Fails with a not-found error only when even
// "/index.html" is missing, or when a stream does not decompress.
Result<ServedAsset> ServeAsset(const EmbeddedAssetTable& table, std::string_view request_path);

// The assets built from web/ and linked into the program.
const EmbeddedAssetTable& BuiltinAssets();

}  // namespace talvex::config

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

// Key: the file's path below the front-end folder with a leading "/"; value: one brotli stream.
// The bytes are read-only data of the executable and are never copied whole.
using EmbeddedAssetTable = std::map<std::string, std::span<const std::uint8_t>, std::less<>>;

struct ServedAsset {
  std::vector<std::uint8_t> bytes;  // decompressed
  std::string content_type;
};

// Answers one request path (no query, no fragment) from the table, with the fallbacks
// name, name.html, name/index.html, index.html. Fails with a not-found error only when even
// "/index.html" is missing, or when a stream does not decompress.
Result<ServedAsset> ServeAsset(const EmbeddedAssetTable& table, std::string_view request_path);

// The assets built from web/ and linked into the program.
const EmbeddedAssetTable& BuiltinAssets();

}  // namespace talvex::config

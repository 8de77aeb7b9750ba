// Handlers of a hostile HTTP server for tests on a LoopbackServer, and a reading of this
// process's peak memory, so that tests can print and bound what an answer cost.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace talvex::testing {

// What a hostile handler sent, counted as it goes.
struct SentBytes {
  std::atomic<std::uint64_t> bytes{0};
};

// Serves GET `path` with a body that has no end: `prefix`, then `fill` repeated, in chunks
// without a length. It stops only when the client goes, or after `cap` bytes (a bound for the
// test itself, far past any bound of the program's).
inline void ServeEndless(httplib::Server& server, const std::string& path, SentBytes& sent,
                         std::uint64_t cap, std::string prefix = {}, char fill = 'x',
                         std::string content_type = "application/octet-stream",
                         const std::string& method = "GET") {
  auto handler = [&sent, cap, prefix, fill, content_type](const httplib::Request&,
                                                          httplib::Response& res) {
    auto offset = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider(
        content_type, [&sent, cap, prefix, fill, offset](size_t, httplib::DataSink& sink) {
          static const std::string block(std::size_t{64} << 10, fill);
          if (*offset >= cap) {
            sink.done();
            return true;
          }
          const std::string& piece = *offset == 0 && !prefix.empty() ? prefix : block;
          if (!sink.write(piece.data(), piece.size())) return false;
          *offset += piece.size();
          sent.bytes += piece.size();
          return true;
        });
  };
  if (method == "POST") {
    server.Post(path, handler);
  } else {
    server.Get(path, handler);
  }
}

// Serves GET `path` announcing a Content-Length of `declared` bytes and sending `fill` towards
// it, up to `cap` bytes at most.
inline void ServeDeclared(httplib::Server& server, const std::string& path, SentBytes& sent,
                          std::uint64_t declared, std::uint64_t cap, char fill = 'x') {
  server.Get(path, [&sent, declared, cap, fill](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        declared, "application/octet-stream",
        [&sent, cap, fill](size_t offset, size_t length, httplib::DataSink& sink) {
          static const std::string block(std::size_t{64} << 10, fill);
          if (offset >= cap) return false;
          const std::size_t n = std::min(length, block.size());
          if (!sink.write(block.data(), n)) return false;
          sent.bytes += n;
          return true;
        });
  });
}

// Whether peak memory says what an answer cost: AddressSanitizer keeps freed memory in its
// quarantine (up to 256 MiB), so under it every allocation of the test's own server counts.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakMemoryIsMeaningful = false;
#else
inline constexpr bool kPeakMemoryIsMeaningful = true;
#endif
#else
inline constexpr bool kPeakMemoryIsMeaningful = true;
#endif

// The growth of this process's peak resident memory from the moment of construction (the peak
// is reset then), in bytes. Linux only.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    baseline_ = Read("VmRSS:");
  }
  std::uint64_t GrowthBytes() const {
    const std::uint64_t peak = Read("VmHWM:");
    return peak > baseline_ ? peak - baseline_ : 0;
  }

 private:
  static std::uint64_t Read(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    std::uint64_t kb = 0;
    while (status >> name) {
      if (name == field) {
        status >> kb;
        return kb * 1024;
      }
      status.ignore(1 << 16, '\n');
    }
    return 0;
  }
  std::uint64_t baseline_ = 0;
};

inline double Mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace talvex::testing

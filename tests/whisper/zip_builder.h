// ZipBuilder: writes ZIP archives byte by byte for the unpacking tests, with stored, deflate,
// bzip2 and zstd entries, directory and symbolic-link entries and any name at all (the archive
// writer of the system library refuses hostile names and knows only stored and deflate).
#pragma once

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvex::whisper::testing {

// The values are the method numbers of the ZIP format and are written unchanged into both headers
// of an entry.
enum class ZipMethod : std::uint16_t { kStore = 0, kDeflate = 8, kBzip2 = 12, kZstd = 93 };

// Each adding method compresses its entry at once, appends it and returns the builder, so calls
// can be chained. Build then lays the entries out in the order they were added; duplicate names
// are kept.
class ZipBuilder {
 public:
  ZipBuilder& File(const std::string& name, const std::string& content,
                   ZipMethod method = ZipMethod::kDeflate) {
    return Add(name, content, method, 0100644);
  }
  // The name is written as given, so the caller supplies the trailing slash that marks a directory
  // in ZIP archives.
  ZipBuilder& Directory(const std::string& name) {
    return Add(name, "", ZipMethod::kStore, 040755);
  }
  // A symbolic link's target is stored as the entry's content; the link type exists only in the
  // mode.
  ZipBuilder& Symlink(const std::string& name, const std::string& target) {
    return Add(name, target, ZipMethod::kStore, 0120777);
  }
  // Stores `content` but records a wrong checksum, so reading the entry fails its check.
  ZipBuilder& CorruptFile(const std::string& name, const std::string& content) {
    Add(name, content, ZipMethod::kStore, 0100644);
    // Flipping all 32 bits guarantees a value different from the true checksum, whatever the
    // content.
    entries_.back().crc ^= 0xFFFFFFFFu;
    return *this;
  }

  std::string Build() const {
    std::string out;
    std::string central;
    for (const auto& e : entries_) {
      // Taken before the local header is written, because the central directory must point at that
      // header's first byte.
      const auto offset = static_cast<std::uint32_t>(out.size());
      Put32(out, 0x04034b50);
      Put16(out, Version(e.method));
      Put16(out, Flags(e.name));
      Put16(out, static_cast<std::uint16_t>(e.method));
      Put16(out, 0);     // time
      // The day is in the low five bits and the month above them: (1 << 5) | 1 is 0x21, with year
      // 0 meaning 1980.
      Put16(out, 0x21);  // date: 1980-01-01
      Put32(out, e.crc);
      Put32(out, static_cast<std::uint32_t>(e.compressed.size()));
      Put32(out, static_cast<std::uint32_t>(e.size));
      Put16(out, static_cast<std::uint16_t>(e.name.size()));
      Put16(out, 0);
      out += e.name;
      out += e.compressed;

      Put32(central, 0x02014b50);
      // The high byte 3 tells readers that the external attributes carry a Unix mode. A deflate
      // entry gets 0x0314.
      Put16(central, static_cast<std::uint16_t>((3 << 8) | Version(e.method)));  // made on Unix
      Put16(central, Version(e.method));
      Put16(central, Flags(e.name));
      Put16(central, static_cast<std::uint16_t>(e.method));
      Put16(central, 0);
      Put16(central, 0x21);
      Put32(central, e.crc);
      Put32(central, static_cast<std::uint32_t>(e.compressed.size()));
      Put32(central, static_cast<std::uint32_t>(e.size));
      Put16(central, static_cast<std::uint16_t>(e.name.size()));
      Put16(central, 0);  // extra
      Put16(central, 0);  // comment
      Put16(central, 0);  // disk
      Put16(central, 0);  // internal attributes
      // The Unix mode fills the upper 16 bits, and directories also get the DOS directory flag
      // 0x10. Mode 040755 becomes 0x41ED0010; 0100644 becomes 0x81A40000.
      Put32(central, (e.mode << 16) | ((e.mode & 040000) ? 0x10u : 0u));
      Put32(central, offset);
      central += e.name;
    }
    // Must be read before the central directory is appended, as the end record stores where it
    // starts.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // The count is written twice, for this disk and for the whole archive. The field has 16 bits,
    // so an archive can describe at most 65535 entries here.
    Put16(out, static_cast<std::uint16_t>(entries_.size()));
    Put16(out, static_cast<std::uint16_t>(entries_.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, central_offset);
    Put16(out, 0);
    return out;
  }

 private:
  struct Entry {
    std::string name;
    ZipMethod method;
    std::uint32_t mode;
    std::uint32_t crc;
    std::size_t size;
    std::string compressed;
  };

  ZipBuilder& Add(const std::string& name, const std::string& content, ZipMethod method,
                  std::uint32_t mode) {
    // Both the size and the checksum describe the uncompressed content, as the format requires;
    // only the compressed bytes are kept.
    Entry e{name, method, mode, 0, content.size(), Compress(content, method)};
    e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                             static_cast<uInt>(content.size())));
    entries_.push_back(std::move(e));
    return *this;
  }

  // Names beyond ASCII are marked as UTF-8 (general purpose bit 11), as archivers write them.
  static std::uint16_t Flags(const std::string& name) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
    // never match.
    for (unsigned char c : name) {
      if (c >= 0x80) return 0x0800;
    }
    return 0;
  }

  // The format version needed to extract, times ten: 20 means 2.0, 46 means 4.6 and 63 means 6.3.
  static std::uint16_t Version(ZipMethod method) {
    switch (method) {
      case ZipMethod::kBzip2: return 46;
      case ZipMethod::kZstd: return 63;
      default: return 20;
    }
  }

  static std::string Compress(const std::string& in, ZipMethod method) {
    switch (method) {
      case ZipMethod::kStore: return in;
      case ZipMethod::kDeflate: {
        z_stream z{};
        // Negative window bits produce raw deflate data without the zlib header and trailer, which
        // ZIP entries must not contain.
        if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
          throw std::runtime_error("deflate");
        // The buffer is sized for the worst case so that one deflate call with Z_FINISH can
        // complete the stream.
        std::string out(deflateBound(&z, in.size()) + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
      }
      case ZipMethod::kBzip2: {
        // Leaves room for input that grows: 1000 bytes get a buffer of 1620. The call replaces
        // length with the size actually written.
        unsigned int length =
            static_cast<unsigned int>(static_cast<double>(in.size()) * 1.02 + 600);
        std::string out(length, '\0');
        if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(in.data()),
                                     static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK) {
          throw std::runtime_error("bzip2");
        }
        out.resize(length);
        return out;
      }
      case ZipMethod::kZstd: {
        std::string out(ZSTD_compressBound(in.size()), '\0');
        const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
        if (ZSTD_isError(n)) throw std::runtime_error("zstd");
        out.resize(n);
        return out;
      }
    }
    return in;
  }

  // ZIP fields are little-endian, so the low byte goes first: 0x0800 is written as 00 08, whatever
  // the host's byte order.
  static void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  static void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }

  std::vector<Entry> entries_;
};

}  // namespace talvex::whisper::testing

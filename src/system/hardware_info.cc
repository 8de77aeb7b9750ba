/*
 * Turns the hardware summary into JSON, rounds memory sizes and picks a graphics adapter by
 * searching for keywords in the descriptions that DisplayAdapters returns.
 */
#include "system/hardware_info.h"

#include <array>

namespace talvex::system {

Json HardwareInfo::ToJson() const {
  Json json = Json::object();
  json["has_gpu"] = has_gpu;
  json["gpu_name"] = OptionalJson(gpu_name);
  json["cpu_cores"] = cpu_cores;
  json["ram_gb"] = ram_gb;
  return json;
}

bool NamesKnownGpu(std::string_view description) {
  static constexpr std::array<std::string_view, 7> kWords = {"nvidia", "geforce", "rtx",  "gtx",
                                                             "radeon", "amd",     "intel"};
  std::string lower(description);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto word : kWords) {
    // A match anywhere counts: "Intel Corporation Device 1234" passes by its maker alone, "Device
    // 1234:1111" does not.
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Shifting by 30 divides by 2^30, so 16,500,000,000 bytes give 15.
std::uint32_t WholeGib(std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes >> 30); }

std::optional<std::string> FindKnownGpu(const HardwareSources& sources) {
  for (auto& description : DisplayAdapters(sources)) {
    if (NamesKnownGpu(description)) return description;
  }
  return std::nullopt;
}

}  // namespace talvex::system

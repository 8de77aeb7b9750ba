// Hardware information: a short summary of the machine (processors, memory, a recognised
// graphics adapter), gathered fresh on every call. Any thread; never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace talvex::system {

struct HardwareInfo {
  bool has_gpu = false;
  std::optional<std::string> gpu_name;
  std::uint32_t cpu_cores = 0;
  std::uint32_t ram_gb = 0;

  // {"has_gpu", "gpu_name", "cpu_cores", "ram_gb"}, in that order.
  Json ToJson() const;
};

// Where the display adapters are read from.
struct HardwareSources {
  std::filesystem::path pci_devices = "/sys/bus/pci/devices";
  std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";
};

// True when the lower-cased description names a known maker or product line.
bool NamesKnownGpu(std::string_view description);

// Whole GiB, fractions dropped.
std::uint32_t WholeGib(std::uint64_t bytes);

// The description of every display-class PCI device, in address order: "{vendor} {device}" by
// the PCI name list, "{vendor} Device {dddd}" when only the maker is listed, and
// "Device {vvvv}:{dddd}" when neither is (or there is no list). Devices whose files cannot be
// read are skipped.
std::vector<std::string> DisplayAdapters(const HardwareSources& sources);

// The first display adapter that NamesKnownGpu accepts, as described above.
std::optional<std::string> FindKnownGpu(const HardwareSources& sources);

// The whole summary for this machine.
HardwareInfo CollectHardwareInfo(const HardwareSources& sources = {});

}  // namespace talvex::system

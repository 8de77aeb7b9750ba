/*
 * Gathers the machine summary on Linux from sysconf, sysinfo and the PCI tree in sysfs.
 * DisplayAdapters lists the device folders, keeps the display controllers and resolves their
 * numeric ids in a single pass over the PCI name list before describing them. A source that cannot
 * be read leads to a default value, a skipped device or a numeric description, not to an error.
 */
#include <fmt/format.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "system/hardware_info.h"

namespace talvex::system {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute such as "0x030000\n" read as a number; nothing when missing or malformed.
std::optional<std::uint32_t> ReadHex(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  // Extraction with >> drops the trailing newline. The length limits leave one to eight digits
  // after "0x", so the value fits in 32 bits.
  if (!(in >> text) || !text.starts_with("0x") || text.size() < 3 || text.size() > 10) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

struct PciDevice {
  std::uint16_t vendor;
  std::uint16_t device;
};

using VendorDevice = std::pair<std::uint16_t, std::uint16_t>;

struct PciNames {
  std::map<std::uint16_t, std::string> vendors;
  std::map<VendorDevice, std::string> devices;
};

// Reads just the first four characters, so the rest of a line may follow: "10de  Name" gives
// 0x10de. Upper-case digits are refused.
std::optional<std::uint16_t> ParseId(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::uint16_t value = 0;
  for (char c : text.substr(0, 4)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

// The name after "xxxx  " on a pci.ids line.
std::string NameAfterId(std::string_view line) {
  // A line with nothing after its id finds no start and yields an empty name.
  std::size_t start = line.find_first_not_of(" \t", 4);
  if (start == std::string_view::npos) return {};
  std::string name(line.substr(start));
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

// Looks up only the vendors and devices asked for. The list's vendor section ends where its
// device classes ("C xx") begin.
PciNames LookUpNames(const fs::path& pci_ids, const std::vector<PciDevice>& wanted) {
  PciNames names;
  // Sets collapse duplicates, so two identical cards ask for one name.
  std::set<std::uint16_t> vendors;
  std::set<VendorDevice> devices;
  for (const auto& d : wanted) {
    vendors.insert(d.vendor);
    devices.insert({d.vendor, d.device});
  }
  std::ifstream in(pci_ids);
  std::string line;
  bool in_wanted_vendor = false;
  std::uint16_t vendor = 0;  // the current vendor, when in_wanted_vendor
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("C ")) break;
    // No leading tab marks a vendor, one tab a device of that vendor, and two tabs a subsystem,
    // which is passed over.
    if (line[0] != '\t') {
      auto id = ParseId(line);
      // Each vendor line resets the flag, so devices below an unwanted or unparsable one are
      // skipped.
      in_wanted_vendor = id && vendors.count(*id);
      if (in_wanted_vendor) {
        vendor = *id;
        names.vendors[vendor] = NameAfterId(line);
      }
    } else if (in_wanted_vendor && line.size() > 1 && line[1] != '\t') {
      auto id = ParseId(std::string_view(line).substr(1));
      // Different vendors may use the same device id, hence the pair as key.
      if (id && devices.count({vendor, *id})) {
        names.devices[{vendor, *id}] = NameAfterId(std::string_view(line).substr(1));
      }
    }
  }
  return names;
}

std::string Describe(const PciDevice& d, const PciNames& names) {
  auto vendor = names.vendors.find(d.vendor);
  if (vendor == names.vendors.end()) return fmt::format("Device {:04x}:{:04x}", d.vendor, d.device);
  auto device = names.devices.find({d.vendor, d.device});
  if (device == names.devices.end())
    return fmt::format("{} Device {:04x}", vendor->second, d.device);
  return vendor->second + " " + device->second;
}

}  // namespace

std::vector<std::string> DisplayAdapters(const HardwareSources& sources) {
  std::error_code ec;
  std::vector<std::string> entries;
  // A missing folder or an error while listing ends the loop without throwing; the entries
  // gathered so far are kept.
  for (fs::directory_iterator it(sources.pci_devices, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(it->path().filename().string());
  }
  // Directory order is unspecified. Names such as "0000:01:00.0" have fixed-width fields, so
  // sorting them as text gives address order, which decides the adapter FindKnownGpu meets first.
  std::sort(entries.begin(), entries.end());
  std::vector<PciDevice> adapters;
  for (const auto& name : entries) {
    fs::path dir = sources.pci_devices / name;
    auto device_class = ReadHex(dir / "class");
    // The class value holds base class, subclass and interface in one byte each: 0x030200 >> 16 is
    // 0x03 and passes, 0x020000 gives 0x02 and does not.
    if (!device_class || (*device_class >> 16) != 0x03) continue;  // display controllers only
    auto vendor = ReadHex(dir / "vendor");
    auto device = ReadHex(dir / "device");
    if (!vendor || !device || *vendor > 0xffff || *device > 0xffff) continue;
    adapters.push_back({static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*device)});
  }
  std::vector<std::string> descriptions;
  // Without adapters the name list is not opened at all.
  if (adapters.empty()) return descriptions;
  PciNames names = LookUpNames(sources.pci_ids, adapters);
  for (const auto& adapter : adapters) descriptions.push_back(Describe(adapter, names));
  return descriptions;
}

HardwareInfo CollectHardwareInfo(const HardwareSources& sources) {
  HardwareInfo info;
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.cpu_cores = processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
  struct sysinfo memory {};
  // On failure ram_gb keeps its default of 0.
  if (::sysinfo(&memory) == 0) {
    // totalram counts units of mem_unit bytes; widening it first keeps the product in 64 bits even
    // where unsigned long has 32.
    info.ram_gb = WholeGib(static_cast<std::uint64_t>(memory.totalram) * memory.mem_unit);
  }
  info.gpu_name = FindKnownGpu(sources);
  info.has_gpu = info.gpu_name.has_value();
  return info;
}

}  // namespace talvex::system

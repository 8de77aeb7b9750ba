/*
 * Checks how display adapters are found, named and matched against known GPU makers, and how the
 * result is reported with the processor count and memory. Most tests build a small device tree and
 * a PCI name list in a temporary folder, then pass both paths in HardwareSources, so they do not
 * depend on the machine's own adapters. The last tests check the word matching and rounding on
 * fixed values and read the real machine once.
 */
#include "system/hardware_info.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace talvex::system {
namespace {

namespace fs = std::filesystem;

// A fake /sys/bus/pci/devices and a small PCI name list.
class HardwareInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sources_.pci_devices = root_ / "devices";
    sources_.pci_ids = root_ / "pci.ids";
    fs::create_directories(sources_.pci_devices);
    // Makers start at the first column, devices follow with one tab and subsystems with two. The
    // comment, the subsystem line and the class section at the end are there so that the lookup
    // also meets lines that name no device.
    std::ofstream(sources_.pci_ids) << "# comment\n"
                                       "10de  NVIDIA Corporation\n"
                                       "\t1f08  TU106 [GeForce RTX 2060 Rev. A]\n"
                                       "\t\t1043 8677  subsystem line\n"
                                       "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                       "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                                       "1234  Technical Corp.\n"
                                       "\t1111  QEMU Virtual Video Controller\n"
                                       "8086  Intel Corporation\n"
                                       "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                                       "C 03  Display controller\n"
                                       "\t00  VGA compatible controller\n";
  }

  void AddDevice(const std::string& address, const std::string& device_class,
                 const std::string& vendor, const std::string& device) {
    fs::path dir = sources_.pci_devices / address;
    fs::create_directories(dir);
    // An empty argument leaves its file out, which is how a test imitates a device with a missing
    // attribute.
    if (!device_class.empty()) std::ofstream(dir / "class") << device_class << "\n";
    if (!vendor.empty()) std::ofstream(dir / "vendor") << vendor << "\n";
    if (!device.empty()) std::ofstream(dir / "device") << device << "\n";
  }

  // The order matters: root_ is initialised from temp_, so temp_ must be declared first.
  talvex::testing::TempDir temp_{"talvex-hw"};
  fs::path root_ = temp_.path();
  HardwareSources sources_;
};

TEST_F(HardwareInfoTest, FirstKnownAdapterInAddressOrderIsAnswered) {
  // The devices are added out of order on purpose. Sorted by address, 0000:00:02.0 comes before
  // 0000:01:00.0, so the Intel adapter is the answer although the NVIDIA one was created first.
  AddDevice("0000:01:00.0", "0x030000", "0x10de", "0x1f08");  // discrete, later address
  AddDevice("0000:00:02.0", "0x030000", "0x8086", "0x3e92");  // integrated, first
  AddDevice("0000:00:1f.3", "0x040300", "0x8086", "0xa348");  // audio: not a display
  EXPECT_EQ(DisplayAdapters(sources_),
            (std::vector<std::string>{"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]",
                                      "NVIDIA Corporation TU106 [GeForce RTX 2060 Rev. A]"}));
  EXPECT_EQ(FindKnownGpu(sources_), "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
}

TEST_F(HardwareInfoTest, BasicAdaptersAndUnreadableDevicesAreSkipped) {
  AddDevice("0000:00:01.0", "0x030000", "0x1234", "0x1111");  // a virtual machine's adapter
  AddDevice("0000:00:03.0", "0x030000", "", "0x1f08");        // vendor file missing
  AddDevice("0000:00:04.0", "garbage", "0x10de", "0x1f08");
  // The device without a vendor file and the one with an unreadable class are left out without an
  // error. The virtual adapter is listed, but its name holds no known GPU word, so no GPU is
  // found.
  EXPECT_EQ(DisplayAdapters(sources_),
            (std::vector<std::string>{"Technical Corp. QEMU Virtual Video Controller"}));
  EXPECT_EQ(FindKnownGpu(sources_), std::nullopt);
  // Class 0x0380 differs from the 0x0300 used above but shares its leading 03, the display group,
  // and so still counts.
  AddDevice("0000:00:05.0", "0x038000", "0x1002", "0x73bf");  // a display controller, "other"
  EXPECT_EQ(FindKnownGpu(sources_),
            "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
}

TEST_F(HardwareInfoTest, UnlistedDevicesAreNamedByTheirIds) {
  AddDevice("0000:00:02.0", "0x030000", "0x8086", "0x9bc8");  // maker listed, device not
  AddDevice("0000:00:03.0", "0x030200", "0xabcd", "0x0001");  // neither
  // The name falls back in steps: a listed maker with an unlisted device keeps the maker's name
  // and adds the device id, and when neither is listed both ids are shown.
  EXPECT_EQ(DisplayAdapters(sources_),
            (std::vector<std::string>{"Intel Corporation Device 9bc8", "Device abcd:0001"}));
  EXPECT_EQ(FindKnownGpu(sources_), "Intel Corporation Device 9bc8");

  sources_.pci_ids = root_ / "missing.ids";
  EXPECT_EQ(DisplayAdapters(sources_),
            (std::vector<std::string>{"Device 8086:9bc8", "Device abcd:0001"}));
  // With no name list the maker's name is lost too, and a bare id matches no known word, so the
  // same hardware no longer counts as a known GPU.
  EXPECT_EQ(FindKnownGpu(sources_), std::nullopt);
}

TEST_F(HardwareInfoTest, MissingSysfsGivesNoAdapter) {
  // A folder that does not exist is treated as having no devices, not as a failure; processor and
  // memory figures are still filled in.
  sources_.pci_devices = root_ / "nowhere";
  HardwareInfo info = CollectHardwareInfo(sources_);
  EXPECT_FALSE(info.has_gpu);
  EXPECT_EQ(info.gpu_name, std::nullopt);
  EXPECT_GE(info.cpu_cores, 1u);
  EXPECT_EQ(info.ToJson().dump(),
            fmt::format(R"({{"has_gpu":false,"gpu_name":null,"cpu_cores":{},"ram_gb":{}}})",
                        info.cpu_cores, info.ram_gb));
}

TEST(HardwareInfoFormatTest, MatchWordsAndMemory) {
  EXPECT_TRUE(NamesKnownGpu("NVIDIA GeForce"));
  EXPECT_TRUE(NamesKnownGpu("Some RTX card"));
  // The word is found anywhere inside the name and need not stand alone.
  EXPECT_TRUE(NamesKnownGpu("xGTXx"));
  EXPECT_TRUE(NamesKnownGpu("AMD Radeon(TM) Graphics"));
  EXPECT_TRUE(NamesKnownGpu("Intel(R) UHD Graphics 620"));
  EXPECT_FALSE(NamesKnownGpu("Microsoft Basic Display Adapter"));
  EXPECT_FALSE(NamesKnownGpu("VMware SVGA II Adapter"));

  // Memory is rounded down to whole GiB: 15.9 gives 15, exactly 16 stays 16, and one byte less
  // than 1 GiB gives 0.
  EXPECT_EQ(WholeGib(static_cast<std::uint64_t>(15.9 * (1ull << 30))), 15u);
  EXPECT_EQ(WholeGib(16ull << 30), 16u);
  EXPECT_EQ(WholeGib((1ull << 30) - 1), 0u);

  HardwareInfo info{true, "Intel Corporation Device 9bc8", 8, 15};
  EXPECT_EQ(
      info.ToJson().dump(),
      R"({"has_gpu":true,"gpu_name":"Intel Corporation Device 9bc8","cpu_cores":8,"ram_gb":15})");
}

TEST(HardwareInfoFormatTest, ThisMachine) {
  // Called without sources, so it reads the real system. Because memory is rounded down, the check
  // below needs a machine that reports at least 1 GiB.
  HardwareInfo info = CollectHardwareInfo();
  EXPECT_EQ(info.cpu_cores, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GT(info.ram_gb, 0u);
}

}  // namespace
}  // namespace talvex::system

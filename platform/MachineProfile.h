#pragma once
// The PC that the programs see: its Windows family, disks, floppies and drive letters.
// Read from the INI file named by JT_MACHINE, or made up from this host when it is unset.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Family { Auto, Win9x, NT };
enum class Tristate { Auto, Yes, No };
enum class DriveKind { Fixed, Removable, Cdrom, Network, Ramdisk };

struct DiskSpec {
    std::string path;             // image file or block device
    std::optional<bool> writable; // unset: yes for image files, no for block devices
    unsigned heads = 255;
    unsigned sectors = 63;
    bool removable = false;
    bool cdrom = false;

    bool IsBlockDevice() const;
    bool IsWritable() const;
};

struct FloppySpec {
    std::string path;
    std::optional<bool> writable;
    bool IsWritable() const;
};

struct DrivePartition {
    unsigned disk = 0;
    std::uint64_t startSector = 0;
};

struct DriveSpec {
    char letter = 'C';  // upper case
    std::string folder; // host folder of the drive's root
    DriveKind type = DriveKind::Fixed;
    std::string label;
    std::string network;
    std::optional<DrivePartition> partition;
};

class MachineProfile {
public:
    // Parses profile text; on a malformed line or value returns nullopt and the reason.
    static std::optional<MachineProfile> Parse(std::string_view text, std::string* error);
    static std::optional<MachineProfile> LoadFile(const std::string& path, std::string* error);
    // The default profile of this Linux host (see README: disks of /sys/block, C:, Z:, mounts).
    static MachineProfile HostDefault();

    Family family = Family::Auto;
    std::string version; // empty: the version of the family
    Tristate admin = Tristate::Auto;
    bool restart = false;
    std::string windows = "C:\\WINDOWS";
    std::string locale;          // number formats of the window programs (es_ES); empty: LC_NUMERIC
    std::vector<DiskSpec> disks; // BIOS 0x80 upwards
    std::array<std::optional<FloppySpec>, 2> floppies;
    std::map<char, DriveSpec> drives;

    // Any key of any section as written ("section" and "key" are matched case-blind); lets
    // later pieces read keys of their own without changing this class.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Keys of [test], lower-cased.
    std::optional<std::string> TestValue(std::string_view key) const { return Get("test", key); }

    const DriveSpec* Drive(char letter) const;

private:
    std::map<std::string, std::map<std::string, std::string>> raw_; // lower-cased names
};

// The profile in force: loaded on first use from JT_MACHINE (or the host default).
// A profile file that cannot be read leaves an empty profile and MachineError() says why.
const MachineProfile& Machine();
const std::string& MachineError();
// Why the profile gives no hard disk `index`: MachineError(), a missing [diskN] section or an
// image that does not exist; empty when the disk is there.
std::string MachineDiskProblem(unsigned index);
// The profile's own fault, which every program reports before anything else: a file that
// cannot be read or parsed (its path, the line and what is wrong) or a disk path that is a
// folder; empty when there is none.
std::string MachineProfileProblem();
void ReloadMachine();
void SetMachine(MachineProfile profile);

// The family and version a program sees once "auto" is resolved; each program declares the
// family it was built for at start (tempraNT: NT, every other program: 9x).
void SetBuildFamily(Family family);
Family EffectiveFamily();
std::string EffectiveVersion(); // "4.10" for Windows 98, "5.1" for NT
bool IsAdmin();

// JT_TEST is set: the layer then refuses block devices and restarts.
bool TestMode();

} // namespace platform

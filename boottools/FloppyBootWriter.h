#pragma once
// fdbootx and fdboot95: write the carried boot sector to the first sector of the 1.44 MB floppy
// in A: or B: through the BIOS disk service of VWIN32.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace boottools {

struct FloppyVariant {
    const char* name;
    int attempts; // fdbootx tries five times, fdboot95 once
    const std::array<std::uint8_t, 512>* sector;

    static FloppyVariant Fdbootx();
    static FloppyVariant Fdboot95();
};

// The text of a BIOS disk status (the first row of the table with that code), if any.
std::optional<std::string_view> BiosStatusText(std::uint8_t status);

class FloppyBootWriter {
public:
    FloppyBootWriter(FloppyVariant variant, std::ostream& out, std::ostream& err)
        : variant_(variant), out_(out), err_(err) {}
    ~FloppyBootWriter();

    // The whole program: 0 written, 1 wrong arguments or a failed write, -1 no VWIN32.
    int Run(const std::vector<std::string>& args);

    // Routines the main flow does not call: a drive reset, a one-sector read and a pair of
    // both. Each gives 0 on success and 1 on failure after writing its line. Need Open().
    bool Open();
    int ResetDrive(unsigned drive);
    int ReadSector(unsigned drive, unsigned cylinderSector, std::uint8_t* buffer);
    int ResetAndRead(unsigned drive, std::uint8_t* buffer);

private:
    struct Int13 {
        bool ok;
        std::uint32_t eax;
    };
    Int13 CallInt13(std::uint32_t eax, std::uint32_t ecx, unsigned drive, void* buffer);
    // Sectors on the medium in the drive: from its boot sector, else from the drive
    // parameters; 0 when neither tells.
    std::uint64_t MediumSectors(unsigned drive);

    void ShowUsage(std::ostream& to) const;

    FloppyVariant variant_;
    std::ostream& out_;
    std::ostream& err_;
    void* device_ = nullptr;
    std::uint32_t lastEcx_ = 0, lastEdx_ = 0; // registers of the last call
};

} // namespace boottools

/*
 * Writes a built-in 512-byte boot sector to the floppy in A: or B: through BIOS int 13h requests
 * passed to the Windows 9x VWIN32 driver. Run drives it: it parses the argument, opens the device,
 * compares the medium's size with the carried sector's and then writes, retrying as the variant
 * allows. Every disk request goes through CallInt13, which also keeps the returned ECX and EDX in
 * members for MediumSectors. The reset and read methods need Open to have succeeded first.
 */
#include "boottools/FloppyBootWriter.h"

#include "boottools/BootSectors.h"
#include "platform/DiskApi.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace boottools {
namespace {

using Row = std::pair<std::uint8_t, const char*>;

// 80 cylinders * 2 heads * 18 sectors of 512 bytes.
constexpr std::uint64_t kCarriedSectors = 2880;

constexpr std::array<Row, 36> kStatus = {{
    {0x00, "successful completion"},
    {0x01, "invalid function in AH or invalid parameter"},
    {0x02, "address mark not found"},
    {0x03, "disk write-protected"},
    {0x04, "sector not found/read error"},
    {0x05, "hard disk reset failed"},
    {0x05, "data did not verify correctly"},
    {0x06, "floppy disk changed"},
    {0x07, "hard drive parameter activity failed"},
    {0x08, "DMA overrun"},
    {0x09, "DMA across 64k boundary or 128 sectors)"},
    {0x0A, "hard disk bad sector detected"},
    {0x0B, "hard disk bad track detected"},
    {0x0C, "unsupported track or invalid media"},
    {0x0D, "invalid number of sectors on format"},
    {0x0E, "hard disk control data address mark detected"},
    {0x0F, "hard disk DMA arbitration level out of range"},
    {0x10, "uncorrectable CRC or ECC error on read"},
    {0x11, "hard disk data ECC corrected"},
    {0x20, "controller failure"},
    {0x20, "controller failure"},
    {0x31, "no media in drive"},
    {0x32, "incorrect drive type stored in CMOS (Compaq)"},
    {0x40, "seek failed"},
    {0x80, "timeout (not ready)"},
    {0xAA, "hard disk drive not ready"},
    {0xB0, "volume not locked in drive"},
    {0xB1, "volume locked in drive"},
    {0xB2, "volume not removable"},
    {0xB3, "volume in use"},
    {0xB4, "lock count exceeded"},
    {0xB5, "valid eject request failed"},
    {0xBB, "hard disk undefined error"},
    {0xCC, "hard disk write fault"},
    {0xE0, "hard disk status register error"},
    {0xFF, "hard disk sense operation failed"},
}};

// Null means not opened or already closed, while a failed CreateFileA gives INVALID_HANDLE_VALUE;
// both must count as no handle.
bool Valid(void* h) {
    return h && h != platform::INVALID_HANDLE_VALUE;
}

// The format must take exactly one unsigned value; text beyond 63 characters is cut.
std::string Printf(const char* format, unsigned a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

} // namespace

// The middle value limits the tries per request: five here, a single one for the other variant.
FloppyVariant FloppyVariant::Fdbootx() {
    return {"fdbootx", 5, &kFdbootxSector};
}
FloppyVariant FloppyVariant::Fdboot95() {
    return {"fdboot95", 1, &kFdboot95Sector};
}

// Searches from the top, so the first row with a code wins. An unlisted code gives no text, and
// Run then prints just the number.
std::optional<std::string_view> BiosStatusText(std::uint8_t status) {
    for (const auto& row : kStatus)
        if (row.first == status)
            return row.second;
    return std::nullopt;
}

// Covers the early returns of Run, which leave the device open.
FloppyBootWriter::~FloppyBootWriter() {
    if (Valid(device_))
        platform::Disks().CloseHandle(device_);
}

// Repeated calls keep the handle already held.
bool FloppyBootWriter::Open() {
    if (!Valid(device_))
        device_ = platform::Disks().CreateFileA("\\\\.\\vwin32", 0, 0, platform::OPEN_EXISTING,
                                                platform::FILE_FLAG_DELETE_ON_CLOSE);
    return Valid(device_);
}

// Registers follow the int 13h layout: AH function, AL sector count, CH and CL cylinder and
// sector, DL drive, DH head. Callers pass a bare drive number in EDX, so transfers use head 0. The
// same structure carries the request in and the answer out.
FloppyBootWriter::Int13 FloppyBootWriter::CallInt13(std::uint32_t eax, std::uint32_t ecx,
                                                    unsigned drive, void* buffer) {
    platform::DIOC_REGISTERS regs;
    regs.reg_EAX = eax;
    regs.reg_EBX = reinterpret_cast<std::uintptr_t>(buffer);
    regs.reg_ECX = ecx;
    regs.reg_EDX = drive;
    // Carry is set beforehand, so a request that leaves the registers untouched counts as failed.
    regs.reg_Flags = platform::CARRY_FLAG;
    std::uint32_t returned = 0;
    bool called = platform::Disks().DeviceIoControl(device_, platform::VWIN32_DIOC_DOS_INT13, &regs,
                                                    sizeof regs, &regs, sizeof regs, &returned);
    // Kept on failure too and overwritten by the next request, so a caller must read them at once.
    lastEcx_ = static_cast<std::uint32_t>(regs.reg_ECX);
    lastEdx_ = static_cast<std::uint32_t>(regs.reg_EDX);
    return {called && !(regs.reg_Flags & platform::CARRY_FLAG),
            static_cast<std::uint32_t>(regs.reg_EAX)};
}

void FloppyBootWriter::ShowUsage(std::ostream& to) const {
    to << "Usage: " << variant_.name << " A: | B:\n"
       << "Writes the built-in boot sector to the 1.44 MB floppy disk in drive A: or B:.\n"
       << "Exit codes: 0 written, 1 wrong argument or failed write, 255 no disk access.\n";
    to.flush();
}

int FloppyBootWriter::Run(const std::vector<std::string>& args) {
    if (args.size() == 2) {
        const std::string& a = args[1];
        // Handled before the device is opened, so help also works where the driver is absent.
        if (a == "-h" || a == "--help" || a == "-?" || a == "/?" || a == "/h" || a == "/H") {
            ShowUsage(out_);
            return 0;
        }
    }
    // Comes before the drive check, so without the driver even a bad argument ends in -1, the
    // usage text's 255.
    if (!Open()) {
        out_ << "Error: could not open VWIN32.vxd" << '\n';
        out_.flush();
        return -1;
    }
    // Looks at the first two characters alone: "b:" gives B. Anything unusable becomes '\0' and
    // falls into the error branch below.
    const char letter =
        args.size() == 2 && args[1].size() >= 2 && args[1][1] == ':'
            ? static_cast<char>(std::toupper(static_cast<unsigned char>(args[1][0])))
            : '\0';
    if (letter != 'A' && letter != 'B') {
        if (args.size() < 2)
            err_ << variant_.name << ": no drive given.\n";
        else if (args.size() > 2)
            err_ << variant_.name << ": one drive only, A: or B:.\n";
        else
            err_ << variant_.name << ": invalid parameter: " << args[1] << "\n";
        ShowUsage(err_);
        return 1;
    }
    unsigned drive = letter == 'A' ? 0 : 1;

    // The carried sector describes a 1.44 MB disk: on any other medium it would make the
    // file system unreadable.
    std::uint64_t size = MediumSectors(drive);
    // Size 0 means the medium could not be measured, and the write still goes ahead. A 720 KB disk
    // reports 1440 sectors and is refused.
    if (size != 0 && size != kCarriedSectors) {
        out_ << "Error: the disk in " << letter << ": has " << size
             << " sectors; the boot sector is for a 1.44 MB disk of " << kCarriedSectors
             << " sectors. Nothing was written.\n";
        out_.flush();
        return 1;
    }
    // The BIOS may write from the buffer it is given; it gets a copy of the carried sector.
    std::array<std::uint8_t, 512> sector = *variant_.sector;
    // Starting as failed gets the loop going; the first success ends it. 0x0301 is write, one
    // sector, and ECX 1 is cylinder 0, sector 1.
    Int13 result{false, 0};
    for (int attempt = 0; attempt < variant_.attempts && !result.ok; ++attempt)
        result = CallInt13(0x0301, 1, drive, sector.data());
    if (!result.ok) {
        // The BIOS status is in AH: an EAX of 0x0300 gives 3, "disk write-protected".
        auto status = static_cast<std::uint8_t>((result.eax >> 8) & 0xFF);
        out_ << Printf("write of boot sector failed = %u\n", status);
        out_.flush();
        if (auto text = BiosStatusText(status)) {
            char line[160];
            std::snprintf(line, sizeof line, "fdboot95: error 0x%02X [%.*s]\n", status,
                          static_cast<int>(text->size()), text->data());
            err_ << line;
            err_.flush();
        }
        return 1;
    }
    // Clearing the handle after closing keeps the destructor from closing it twice and lets Open
    // run again.
    platform::Disks().CloseHandle(device_);
    device_ = nullptr;
    out_ << "Boot sector written to " << letter << ":.\n";
    out_.flush();
    return 0;
}

// Tries the disk's own boot record first, then the drive's geometry, and returns 0 when neither
// gives a size. Its repeated read also uses up a pending disk-change status before Run writes,
// which matters to a variant with one try.
std::uint64_t FloppyBootWriter::MediumSectors(unsigned drive) {
    // Its own boot sector says what the disk was formatted as.
    std::array<std::uint8_t, 512> boot{};
    Int13 read = CallInt13(0x0201, 1, drive, boot.data());
    // A changed disk answers the first request with status 6 only.
    if (!read.ok && ((read.eax >> 8) & 0xFF) == 0x06)
        read = CallInt13(0x0201, 1, drive, boot.data());
    // The total counts only with the 55 AA signature and 512-byte sectors. Bytes 40 0B at offset
    // 19 give 0x0B40 = 2880.
    if (read.ok && boot[510] == 0x55 && boot[511] == 0xAA && boot[11] == 0x00 && boot[12] == 0x02) {
        std::uint32_t total = boot[19] | boot[20] << 8;
        if (total == 0)
            total = static_cast<std::uint32_t>(boot[32] | boot[33] << 8 | boot[34] << 16 |
                                               boot[35] << 24);
        if (total != 0)
            return total;
    }
    // Otherwise the geometry the drive reports for the medium in it.
    Int13 params = CallInt13(0x0800, 0, drive, nullptr);
    if (!params.ok)
        return 0;
    // Cylinder and head come back as highest numbers, hence the + 1, and CL's top two bits are
    // cylinder bits 8 and 9. ECX 0x4F12 with DH 1 means 18 sectors, 79 + 1 cylinders and 2 heads:
    // 2880.
    std::uint32_t ecx = lastEcx_, edx = lastEdx_;
    std::uint64_t sectors = ecx & 0x3F;
    std::uint64_t cylinders = (((ecx >> 8) & 0xFF) | ((ecx & 0xC0) << 2)) + 1;
    std::uint64_t heads = ((edx >> 8) & 0xFF) + 1;
    return sectors * cylinders * heads;
}

// Function 0 resets the drive; no buffer is needed.
int FloppyBootWriter::ResetDrive(unsigned drive) {
    Int13 r = CallInt13(0, 0, drive, nullptr);
    if (!r.ok) {
        out_ << Printf("Reset failed = %u\n", r.eax >> 8);
        return 1;
    }
    return 0;
}

// The second parameter is already in CX form, so 18 means cylinder 0, sector 18, and the buffer
// must hold 512 bytes. The repeat after status 6 does not use up a try: five tries can make ten
// requests.
int FloppyBootWriter::ReadSector(unsigned drive, unsigned cylinderSector, std::uint8_t* buffer) {
    Int13 r{false, 0};
    for (int attempt = 0; attempt < variant_.attempts && !r.ok; ++attempt) {
        r = CallInt13(0x0201, cylinderSector, drive, buffer);
        // A changed disk answers once with status 6; the same request goes again at once.
        if (!r.ok && ((r.eax >> 8) & 0xFF) == 0x06)
            r = CallInt13(0x0201, cylinderSector, drive, buffer);
    }
    if (!r.ok) {
        out_ << Printf("Read failed = %u\n", (r.eax >> 8) & 0xFF);
        return 1;
    }
    return 0;
}

// Both reads fill the same buffer, so after success it holds sector 18, the last of a 1.44 MB
// disk's first track. The result reports that second read alone.
int FloppyBootWriter::ResetAndRead(unsigned drive, std::uint8_t* buffer) {
    ResetDrive(drive);
    ReadSector(drive, 1, buffer);
    ResetDrive(drive);
    return ReadSector(drive, 18, buffer);
}

} // namespace boottools

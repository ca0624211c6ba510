// The disk-level commands: ListDrives, CheckMedia, NewImage, Format and Mount.

#include "mountsh/VolumeCommands.h"

#include "engine/support/ConsoleFileLib.h"
#include "engine/support/FileSysExtender.h"
#include "mountsh/BootSector.h"
#include "mountsh/CommandSupport.h"
#include "mountsh/Interpreter.h"
#include "mountsh/VolumeRegistry.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace mountsh {
namespace {

// Number given to the next mounted image. It goes up only after RegisterVolume has succeeded, so a
// failed mount leaves no gap in the \\.\Mt# names.
unsigned mountCounter = 0;

// Geometry for the -8 switch. 5760 sectors of 512 bytes make 2,949,120 bytes, the smallest size
// CmdNewImage gives such an image.
const FloppyRow kTemplate288 = {136, 5760, 2, 240, 0xF0, 9, 36};
const FloppyRow kTemplate12 = {133, 2400, 1, 224, 0xF9, 7, 15};

// Gives a queried interface back through Release instead of delete, because the object counts its
// own references and deletes itself at the last one.
struct InterfaceReleaser {
    void operator()(QueriedInterface* i) const {
        if (i)
            i->Release();
    }
};
using Interface = std::unique_ptr<QueriedInterface, InterfaceReleaser>;

// An empty result means that the drive does not offer the named interface. The commands use this
// to tell mounted virtual volumes from other drives.
Interface QueryMedia(const char* drive, const char* name) {
    return Interface(static_cast<QueriedInterface*>(fsxQueryInterface(drive, name)));
}

// Reads the first 512 bytes of a boot image: 0, 248 (cannot open) or 249 (short).
int ReadBootImage(const char* name, std::uint8_t* sector) {
    Handle h(fsxOpenReadOnly(name));
    int result = 0;
    std::uint32_t done = 0;
    if (!h)
        result = 248;
    else if (!h->Read(sector, 512, &done) || done != 512)
        result = 249;
    // Both failures print the same message; the code tells them apart. CmdNewImage returns it as
    // its own result, while CmdFormat just tests for zero.
    if (result) {
        Out("ERROR: ");
        Out("Can't read image file ");
        OutLine(name);
    }
    return result;
}

// Takes a whole decimal text or nothing: "5760" passes, while an empty text, "5760k" and values
// above 0xFFFFFFFF are refused with value left untouched.
bool ParseCount(const char* text, std::uint32_t* value) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFULL)
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

int CmdListDrives(int argc, char** argv) {
    char* positional[1];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 0, &count, SwitchBit('a'), &switches))
        return InvalidSyntax();
    bool all = switches & SwitchBit('a');
    // Stays -1 until a drive is printed, so a listing without a single line counts as a failure.
    int result = -1;
    char name[100];
    for (int n = 0; fsxGetDriveName(n, name, sizeof name); ++n) {
        Interface media = QueryMedia(name, "MTMEDIA");
        if (!media && !all)
            continue;
        // A drive whose type cannot be read falls back to 0, which prints as writable with no
        // further tags.
        std::uint32_t type = 0;
        if (!fsxGetDriveType(name, &type))
            type = 0;
        char network[300] = "";
        if (!fsxGetNetworkName(name, network, sizeof network))
            network[0] = 0;
        std::string line = std::string(name) + " = \"" + network + "\"";
        line += (type & 0x4) ? " (Read only)" : " (Writable)";
        if (type & 0x1)
            line += "(Removable)";
        if (type & 0x2)
            line += "(Remote)";
        if (type & 0x8)
            line += "(CD)";
        if (type & 0x10)
            line += "(Floppy)";
        if (type & 0x4000)
            line += "(Tape)";
        if (media)
            line += "(Virtual)";
        OutLine(line.c_str());
        result = 0;
    }
    return result;
}

int CmdCheckMedia(int argc, char** argv) {
    if (argc > 2)
        return InvalidSyntax();
    char drive[300];
    std::uint32_t caps = 0;
    // Without an argument ResolveDriveName gets null and picks volume 0. An unknown drive is the
    // one case here that returns -1 after the syntax check; absent or still mounting media are
    // reported and return 0.
    if (!ResolveDriveName(argc > 1 ? argv[1] : nullptr, drive, sizeof drive) ||
        !fsxGetDriveCapabilities(drive, &caps)) {
        Out("ERROR: ");
        OutLine("Invalid drive specified.");
        return -1;
    }
    if (!(caps & 0x1)) {
        OutLine("no media present");
        return 0;
    }
    Out("Media Present\n");
    if (!(caps & 0x2)) {
        OutLine("Media mounting");
        return 0;
    }
    Out("Media Mounted\n");
    Out(caps & 0x8 ? "Media not writable\n" : "Media Writable\n");
    std::string flags;
    if (caps & 0x10)
        flags += "(WrtProtect)";
    if (caps & 0x20)
        flags += "(BadFormat)";
    if (caps & 0x40)
        flags += "(UnFormatted)";
    if (caps & 0x80)
        flags += "(AppendOnly)";
    if (caps & 0x100)
        flags += "(Erasable)";
    // The interface is wanted just as a yes or no, and the temporary is released as soon as the
    // condition has been tested.
    if (QueryMedia(drive, "CDTMEDIA"))
        flags += "(Cdt)";
    OutLine(flags.c_str());
    std::uint64_t total = 0, free = 0;
    if (fsxGetFreeSpace(drive, &total, &free)) {
        OutLine(("Total bytes = " + FormatThousands(total)).c_str());
        OutLine(("Free bytes = " + FormatThousands(free)).c_str());
    } else {
        OutLine("Media space unknown.");
    }
    return 0;
}

int CmdNewImage(int argc, char** argv) {
    char* positional[3];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 3, &count,
                       SwitchBit('s') | kSwitch2 | kSwitch4 | kSwitch8, &switches) ||
        count < 1)
        return InvalidSyntax();
    const char* fileName = positional[0];
    bool sectorsGiven = count > 1;
    std::uint32_t sectors = 0;
    if (sectorsGiven && !ParseCount(positional[1], &sectors))
        return InvalidSyntax();
    // When several floppy switches are given, -4 wins over -8 and -8 over -2. The size check, the
    // BPB choice below and CmdFormat all test them in this order and have to stay in step.
    bool floppy = switches & (kSwitch2 | kSwitch4 | kSwitch8);
    // The limit concerns the generic layout. A floppy switch brings its own fixed geometry, so
    // there the count can do no more than lengthen the file.
    if (!floppy && sectorsGiven && sectors > kGenericSectorLimit) {
        // Such a count needs a FAT32 layout, which the console cannot build or mount.
        Out("ERROR: ");
        OutLine("Too many sectors for a FAT12/FAT16 image.");
        return -1;
    }
    if (fsxExists(fileName)) {
        Out("ERROR: ");
        Out(fileName);
        OutLine(" already exist.");
        return -1;
    }
    // The free space of the host drive that will hold the image (unknown on a virtual volume).
    std::uint64_t hostFree = 0;
    bool onHost = false;
    {
        char full[300];
        std::uint64_t total = 0;
        // True only when both the full path and the free space are known. It decides later whether
        // the file is extended with SetSize or filled with written zeros.
        onHost =
            fsxGetFullPath(fileName, full, sizeof full) && fsxGetFreeSpace(full, &total, &hostFree);
    }
    // With neither a count nor a floppy switch there is nothing to compare, since the size is then
    // derived from the free space itself.
    if (onHost && (sectorsGiven || floppy)) {
        // Widened before multiplying: 8,388,608 sectors are already 4,294,967,296 bytes, which
        // would wrap to 0 in 32 bits. With -4 and no count this starts at 0 and is raised to 2880
        // * 512 = 1,474,560.
        std::uint64_t wanted = std::uint64_t{sectors} * 512;
        if (switches & kSwitch4)
            wanted = std::max<std::uint64_t>(wanted, 2880ULL * 512);
        else if (switches & kSwitch8)
            wanted = std::max<std::uint64_t>(wanted, kTemplate288.totalSectors * 512ULL);
        else if (switches & kSwitch2)
            wanted = std::max<std::uint64_t>(wanted, kTemplate12.totalSectors * 512ULL);
        if (wanted > hostFree) {
            Out("ERROR: ");
            Out("Not enough free space for ");
            Out(fileName);
            OutLine((" (" + FormatThousands(wanted) + " bytes needed, " +
                     FormatThousands(hostFree) + " free).")
                        .c_str());
            return -1;
        }
    }
    Handle file(fsxCreateNew(fileName));
    if (!file) {
        Out("ERROR: ");
        Out("Unable to create ");
        OutLine(fileName);
        return -1;
    }
    // Starts zeroed, so without a boot image the code area stays empty and BuildBootSector finds 0
    // root entries and falls back to 512.
    std::uint8_t sector[512] = {};
    if (switches & SwitchBit('s')) {
        std::memcpy(sector, BuiltInBootSector(), 512);
    } else if (count > 2) {
        if (int r = ReadBootImage(positional[2], sector))
            return r;
    }
    if (switches & kSwitch4) {
        // Only the BPB range is copied, so the code of a loaded boot image survives. With -s the
        // whole built-in sector, BPB included, is in place already.
        if (!(switches & SwitchBit('s')))
            std::memcpy(sector + kBpbStart, BuiltInBootSector() + kBpbStart, kBpbLength);
    } else if (switches & kSwitch8) {
        WriteFloppyBpb(sector, kTemplate288, "MSWIN4.1");
    } else if (switches & kSwitch2) {
        WriteFloppyBpb(sector, kTemplate12, "MSWIN4.1");
    } else {
        if (!sectorsGiven) {
            std::uint64_t free = hostFree;
            sectors = 0x7FFFFF;
            // 1,000,000,000 free bytes give 1,953,125 sectors. When the free space is unknown or
            // below one sector, the value set above stands, and the cap keeps the cast to 32 bits
            // from wrapping.
            if (onHost && free / 512 != 0)
                sectors = free / 512 > 0xFFFFFFFFULL ? 0xFFFFFFFFU
                                                     : static_cast<std::uint32_t>(free / 512);
            // Filling the medium stops at the largest volume the console can format.
            if (sectors > kGenericSectorLimit)
                sectors = kGenericSectorLimit;
            sectorsGiven = true;
        }
        BuildBootSector(sector, sectors);
    }
    // Set after all the branches, because BuildBootSector leaves the signature to its caller and a
    // loaded boot image may carry another one. The volume serial at 0x27 is likewise replaced
    // whichever branch ran.
    Put16(sector + 510, 0xAA55);
    Put32(sector + 0x27, MakeVolumeSerial(1900));
    TransferBuffer buffer;
    std::uint32_t done = 0;
    // The buffer is allocated before the boot sector is written, and a failure of either ends the
    // command with the same message.
    if (!AllocTransferBuffer(0, 0, &buffer, false) || !file->Write(sector, 512, &done) ||
        done != 512) {
        Out("ERROR: ");
        OutLine("Low resources.");
        return -1;
    }
    // The geometry is read back from the finished sector, so the code below serves the floppy
    // layouts and the generic one alike.
    std::uint16_t reserved = Get16(sector + 0x0E);
    std::uint16_t perFat = Get16(sector + 0x16);
    std::uint16_t fats = sector[0x10];
    // Sectors before the data area: reserved, all FATs, then the root directory at 16 entries of
    // 32 bytes per sector. For a 1.2M floppy that is 2 * 7 + 1 + 224 / 16 = 29.
    std::uint16_t k =
        static_cast<std::uint16_t>(fats * perFat + reserved + Get16(sector + 0x11) / 16);
    int result = 0;
    std::uint8_t meta[512];
    std::uint32_t rootStart = reserved + fats * perFat;
    bool fat16 = std::memcmp(sector + 0x36, "FAT16   ", 8) == 0;
    // Starts at 1 because the boot sector is written already. The sectors go out strictly in
    // order, as the file position is never moved here.
    for (std::uint32_t s = 1; s < k && result == 0; ++s) {
        std::memset(meta, 0, sizeof meta);
        // Picks the first sector of each FAT. With 1 reserved sector and 2 FATs of 7, that is
        // sector 1 and sector 8; sector 15 also divides evenly but gives index 2, so it is left to
        // the root directory test. Testing perFat first avoids a division by zero.
        if (s >= reserved && perFat && (s - reserved) % perFat == 0 &&
            (s - reserved) / perFat < fats)
            FillFatStart(meta, sector[0x15], fat16);
        else if (s == rootStart)
            MakeLabelEntry(sector, meta);
        if (!file->Write(meta, 512, &done) || done != 512)
            result = 255;
    }
    std::uint64_t target = std::uint64_t{sectors} * 512;
    if (floppy) {
        // A BPB keeps its total in the 16-bit field at 0x13, or in the 32-bit one at 0x20 when the
        // first is 0. The file is never planned shorter than this total; a larger given count is
        // kept.
        std::uint32_t total = Get16(sector + 0x13) ? Get16(sector + 0x13) : Get32(sector + 0x20);
        if (!sectorsGiven || target < std::uint64_t{total} * 512)
            target = std::uint64_t{total} * 512;
    }
    std::uint64_t position = std::uint64_t{k} * 512;
    std::uint64_t elapsed = 1;
    if (result == 0 && onHost && target > position) {
        // On the host the rest is made sparse: it reads as zeros and takes no room yet.
        if (file->SetSize(static_cast<std::uint32_t>(target),
                          static_cast<std::uint32_t>(target >> 32)))
            position = target;
        else
            result = 255;
    }
    if (result == 0) {
        std::memset(buffer.first.get(), 0, buffer.size);
        XFER_PROGRESS progress(target, &elapsed, false);
        // A user break or a write of 0 bytes, which means a full volume, ends the fill without an
        // error; what was written so far stays.
        while (position < target && !osPollBreak()) {
            // The last piece is cut to the remainder so that the file ends exactly at target.
            std::uint64_t piece = std::min<std::uint64_t>(buffer.size, target - position);
            if (!file->Write(buffer.first.get(), static_cast<std::uint32_t>(piece), &done)) {
                result = 255;
                break;
            }
            if (done == 0)
                break;
            position += done;
            progress.Update(position);
        }
    }
    if (result == 255) {
        Out("ERROR: ");
        OutLine("Write error.");
    } else {
        // Prints the size the file really has, which is below target after a break or on a full
        // volume.
        PrintStatistics(file->GetSize(), " bytes written in ", elapsed);
    }
    return result;
}

int CmdFormat(int argc, char** argv) {
    char* positional[2];
    int count;
    std::uint32_t switches;
    if (!ParseSwitches(argc, argv, positional, 2, &count,
                       SwitchBit('s') | kSwitch2 | kSwitch4 | kSwitch8, &switches) ||
        count < 1)
        return InvalidSyntax();
    char drive[300];
    if (!ResolveDriveName(positional[0], drive, sizeof drive)) {
        Out("ERROR: ");
        OutLine("Invalid drive specified.");
        return -1;
    }
    // Only drives that answer to MTMEDIA go further, which keeps the command away from ordinary
    // host drives.
    Interface media = QueryMedia(drive, "MTMEDIA");
    if (!media) {
        Out("ERROR: ");
        Out(drive);
        OutLine(" is not a supported drive.");
        return -1;
    }
    // The code travels through VInterface::Format to the file system; 160 is passed when no floppy
    // switch is given.
    int type = (switches & kSwitch4)   ? 135
               : (switches & kSwitch8) ? 136
               : (switches & kSwitch2) ? 133
                                       : 160;
    std::uint8_t sector[512];
    // Stays null when neither -s nor a boot image is given. If reading the image fails, boot
    // points at an unfilled sector, but ok is false by then and Format is not called.
    const std::uint8_t* boot = nullptr;
    bool ok = true;
    if (switches & SwitchBit('s')) {
        boot = BuiltInBootSector();
    } else if (count > 1) {
        ok = ReadBootImage(positional[1], sector) == 0;
        boot = sector;
    }
    if (ok)
        ok = static_cast<VInterface*>(media.get())->Format(static_cast<std::uint8_t>(type), boot);
    if (!ok) {
        Out("ERROR: ");
        OutLine("Format error.");
        return -1;
    }
    Out(drive);
    OutLine(" succesfully formatted.");
    return 0;
}

int CmdMount(int argc, char** argv) {
    if (argc < 2)
        return InvalidSyntax();
    int result = 0;
    // A failed image does not stop the ones after it; the result is -1 if at least one failed.
    for (int i = 1; i < argc; ++i)
        if (!MountImage(argv[i]))
            result = -1;
    return result;
}

// Each COMMAND object ties a name and its help text to a handler. The switches named in the text
// must match the set that the handler passes to ParseSwitches.
COMMAND listDrivesCommand(
    "ListDrives",
    "List Virtual File System drives and information.\nSyntax:  ListDrives [-a]\n   -a = Show all "
    "visible drives, not just mounted virtual volumes.\n",
    CmdListDrives, 0);
COMMAND checkMediaCommand("CheckMedia",
                          "Report media status.\nSyntax:  CheckMedia [Drive]\nExample: "
                          "\"CheckMedia \\\\.\\Mt0\" or \"CheckMedia 0\", \"CheckMedia C:\".\n",
                          CmdCheckMedia, 0);
COMMAND newImageCommand(
    "NewImage",
    "Create a new blank image file.\nSyntax:  NewImage [-4] [-8] [-2] [-s] <FileName> [Sectors] "
    "[BootImage]\n   -4 = 1.44M floppy image.\n   -8 = 2.88M floppy image.\n   -2 = 1.2M floppy "
    "image.\n   -s = Write default boot loader.\n   <FileName> = Image file name to create.\n   "
    "[Sectors] = Size of image file in number of 512 byte sectors.\n            If omitted, unless "
    "an image type switch is specified a file\n            will be created that fills the "
    "media.\n   [BootImage] = Name of an Image file containing boot sector to load.\n           "
    " Ignored if -s is specified.\n",
    CmdNewImage, 0);
COMMAND formatCommand(
    "Format",
    "Format a mounted virtual volume.\nSyntax:  Format [-4] [-8] [-2] [-s] <Drive> "
    "[BootImage]\n   -4 = 1.44M floppy.\n   -8 = 2.88M floppy.\n   -2 = 1.2M floppy.\n   -s = "
    "Default boot loader. [BootImage] will be ignored if specified.\n   [BootImage] = Name of an "
    "Image file containing boot sector to load.\nExample: \"Format \\\\.\\Mt0\" or \"Format "
    "0\".\n",
    CmdFormat, 0);
COMMAND mountCommand("Mount",
                     "Mount virtual image file(s).\nMounted images will have \"\\\\.\\Mt#\" as "
                     "volume names.\nSyntax:  Mount <ImageFile> [<ImageFile2>...]\n",
                     CmdMount, 0);

} // namespace

// Counts successful mounts and is also the number the next one gets. Nothing here lowers it, so
// names are not reused within a run.
unsigned MountCount() {
    return mountCounter;
}

int MountImage(const char* path, std::string* name) {
    std::uint32_t attributes = 0;
    // Attribute 0x10 marks a directory, which is refused with the same message as a missing file.
    if (!path || !fsxGetAttributes(path, &attributes) || (attributes & 0x10)) {
        Out("ERROR: ");
        Out(path ? path : "");
        OutLine(" does not exist.");
        return 0;
    }
    std::string volume = "\\\\.\\Mt" + std::to_string(mountCounter);
    std::string reason;
    if (!RegisterVolume(volume.c_str(), path, &reason)) {
        Out("Error mounting ");
        OutLine(path);
        // RegisterVolume can refuse an image without giving a reason; then the first line stands
        // alone.
        if (!reason.empty()) {
            Out("ERROR: ");
            Out(path);
            Out(": ");
            Out(reason.c_str());
            OutLine(".");
        }
        return 0;
    }
    ++mountCounter;
    Out(path);
    Out(" Mounted as Volume ");
    OutLine(volume.c_str());
    if (FSMgr* mgr = Registry()) {
        // FSMgr::Add appends, so the volume just registered is the last entry. RegisterVolume
        // creates FatFileSystem objects and no other kind, which is what the cast below relies on.
        const FSMgr::Entry& entry = mgr->At(mgr->Count() - 1);
        auto* fat = static_cast<const FatFileSystem*>(entry.fs.get());
        if (fat->IsBlank())
            OutLine("WARNING: The image is blank: Format it before use.");
        if (entry.volume->IsReadOnly())
            OutLine("WARNING: The image file cannot be written: the volume is write-protected.");
    }
    if (name)
        *name = volume;
    return 1;
}

int ParseVolumeNumber(const char* text, unsigned* number) {
    if (!text)
        return 0;
    const char* rest = text;
    if (strncasecmp(rest, "\\\\.\\Mt", 6) == 0)
        rest += 6;
    else if (strncasecmp(rest, "Mt", 2) == 0)
        rest += 2;
    if (!*rest)
        return 0;
    char* end = nullptr;
    unsigned long n = std::strtoul(rest, &end, 10);
    // Converting back and comparing accepts just the plain spelling: "01", "+1" and " 1" all parse
    // as 1 but differ from "1". Without this, several texts would name the same volume. A number
    // too large for the conversion fails here as well.
    if (*end || n > 0xFFFFFFFFUL || std::to_string(n) != rest)
        return 0;
    *number = static_cast<unsigned>(n);
    return 1;
}

// Volume numbers become full names, so "0" and "mt0" both give "\\.\Mt0"; other texts such as "C:"
// pass unchanged. The buffer is filled even when the drive turns out to be unknown, so callers
// must look at the result.
int ResolveDriveName(const char* text, char* buffer, std::uint32_t length) {
    if (!text)
        text = "0";
    unsigned n;
    std::string name;
    if (ParseVolumeNumber(text, &n)) {
        name = "\\\\.\\Mt" + std::to_string(n);
        // The shortest volume name, "\\.\Mt0", has 7 characters and needs 8 with its terminator.
        if (length < 8 || name.size() >= length)
            return 0;
    } else {
        name = text;
        if (name.size() >= length)
            return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    std::uint32_t type;
    return fsxGetDriveType(buffer, &type) ? 1 : 0;
}

// Overwrites the BPB fields and leaves the remaining bytes alone, so boot code already in the
// sector is kept. The layout is computed last, because it depends on the count and root entries
// settled before it.
void BuildBootSector(std::uint8_t* s, std::uint32_t count) {
    std::memcpy(s + 3, "MSWIN4.1", 8);
    Put16(s + 0x0B, 512);
    Put16(s + 0x0E, 1);
    s[0x10] = 2;
    // A root size from a loaded boot image is kept when it lies in 1 to 4096.
    std::uint32_t rootEntries = Get16(s + 0x11);
    if (rootEntries < 1 || rootEntries > 4096)
        rootEntries = 512;
    Put16(s + 0x11, rootEntries);
    s[0x15] = 0xF8;
    Put32(s + 0x1C, 0);
    s[0x24] = 0x80;
    s[0x25] = 0;
    // 0x29 announces that the serial, the label and the type text follow. The label must fill
    // exactly 11 bytes, hence the padding.
    s[0x26] = 0x29;
    std::memcpy(s + 0x2B, "MtFloppy   ", 11);
    // Boot sector, root directory and two FATs of at least one sector each: with 512 root entries,
    // 1 + 32 + 2 = 35.
    std::uint32_t minimum = 1 + rootEntries / 16 + 2;
    if (count < minimum)
        count = minimum;
    // One of the two totals is set and the other cleared, since readers turn to 0x20 when 0x13 is
    // 0. A count of 65,534 goes to 0x13, 65,535 already to 0x20.
    if (count <= 0xFFFE) {
        Put16(s + 0x13, count);
        Put32(s + 0x20, 0);
    } else {
        Put16(s + 0x13, 0);
        Put32(s + 0x20, count);
    }
    FatLayout layout;
    // The 1 and the 2 repeat the reserved sectors and FAT count written above and must change
    // together with them. If no layout fits, the cluster size, FAT size and type text keep their
    // earlier bytes.
    if (!ComputeGenericLayout(count, 1, rootEntries, 2, &layout))
        return;
    s[0x0D] = static_cast<std::uint8_t>(layout.sectorsPerCluster);
    Put16(s + 0x16, layout.sectorsPerFat);
    // CmdNewImage compares these 8 bytes, padding included, to choose how the FATs begin.
    std::memcpy(s + 0x36, layout.fatType == 0 ? "FAT12   " : "FAT16   ", 8);
}

} // namespace mountsh

/*
 * Answers Win32, NT and Windows 9x driver calls for disks, volumes and drive letters by turning
 * them into reads, writes and locks on media from a MediaSource. A handle is a number that maps to
 * an Object, whose kind picks the path: Jtvxd, DosIoctl and Int13 for the 9x drivers, OpenNt,
 * NtRequest and the object Transfer for NT. They share the handle table and the per-letter records
 * and locks under one mutex, which the public calls take and the Impl methods expect to be held.
 * Media failures arrive as errno values and leave as Win32, NT or BIOS codes.
 */
#include "platform/EmulatedDisks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// One value per thread, as on Windows, so a failure on one thread does not disturb another thread
// that is about to ask for its own.
thread_local std::uint32_t tLastError = 0;

inline constexpr NTSTATUS STATUS_NOT_LOCKED = static_cast<NTSTATUS>(0xC000002Au);
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;

// Vwin32 and Jtvxd are driver devices without media of their own, Drive is a whole disk, Volume is
// a drive letter, and Link is a symbolic link opened by name.
enum class Kind { Vwin32, Jtvxd, Drive, Volume, Link };

// What a handle stands for. A drive has base 0 and the full media length; a volume has its start
// as base and is bounded by its partition. Position counts from base, so the same transfer code
// serves both.
struct Object {
    Kind kind = Kind::Vwin32;
    unsigned disk = 0;
    char letter = 0;
    std::unique_ptr<DiskMedia> media; // drives and volumes; null: no media or a folder drive
    std::uint64_t base = 0;           // bytes from the start of the media
    std::uint64_t length = 0;         // bytes
    // May lie past length: seeking there is accepted, and a transfer from there succeeds with 0
    // bytes.
    std::int64_t position = 0;
    bool isFloppy = false;
    bool removable = false;
    std::optional<LayoutEntry> entry; // a volume's partition
    std::u16string target;            // a link's target
};

// What a drive letter stands for.
struct LetterTarget {
    // Start is set for partitions only and stays 0 otherwise, so start * 512 also holds for a
    // floppy. The spec may be null for a floppy unit that has no drive entry.
    enum Type { None, Partition, Floppy, Folder } type = None;
    unsigned index = 0; // disk or floppy unit
    std::uint64_t start = 0;
    const DriveSpec* spec = nullptr;
};

// Cylinders are rounded down, so their product with heads and sectors per track can be smaller
// than sectors. Size checks therefore go by the media size and not by the geometry.
struct Geometry {
    std::uint32_t heads = 255;
    std::uint32_t sectorsPerTrack = 63;
    std::uint64_t cylinders = 0;
    std::uint32_t sectorSize = 512;
    std::uint64_t sectors = 0;
};

// Changes ASCII letters only and ignores the locale, so device names compare alike on any host
// setting.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::u16string Lower16(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

std::u16string Widen(std::string_view s) {
    std::u16string out;
    // Goes through unsigned char so that byte 0xE1 becomes 0x00E1; a signed char would be extended
    // to 0xFFE1.
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::u16string Number(std::uint64_t n) {
    return Widen(std::to_string(n));
}

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Built byte by byte, so the value does not depend on the host's byte order or on the alignment of
// p.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The direction matters where one errno covers two cases: EACCES means write-protected for a write
// but access denied for a read, and EIO is a write fault or a CRC error.
std::uint32_t Win32FromErrno(int e, bool write) {
    switch (e) {
    case 0:
        return ERROR_SUCCESS;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM:
        return write ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
        return ERROR_FILE_NOT_FOUND;
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case ENXIO:
    case EINVAL:
        return ERROR_SECTOR_NOT_FOUND;
    case EIO:
        return write ? ERROR_WRITE_FAULT : ERROR_CRC;
    case EBUSY:
    case EWOULDBLOCK:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    }
}

// NtRequest works in Win32 codes, and the Zw calls translate its result here. A code without a
// case of its own becomes an I/O device error; ERROR_CRC from an unreadable layout is one of
// these.
NTSTATUS StatusFromWin32(std::uint32_t e) {
    switch (e) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_NOT_READY:
        return STATUS_DEVICE_NOT_READY;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_INSUFFICIENT_BUFFER:
        return STATUS_BUFFER_TOO_SMALL;
    case ERROR_INVALID_FUNCTION:
        return STATUS_INVALID_DEVICE_REQUEST;
    case ERROR_INVALID_HANDLE:
        return STATUS_INVALID_HANDLE;
    case ERROR_INVALID_PARAMETER:
        return STATUS_INVALID_PARAMETER;
    case ERROR_WRITE_PROTECT:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case ERROR_NOT_LOCKED:
        return STATUS_NOT_LOCKED;
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    default:
        return STATUS_IO_DEVICE_ERROR;
    }
}

// BIOS status byte (AH) for a failed INT 13h transfer.
std::uint8_t BiosStatusFromErrno(int e, bool write) {
    switch (e) {
    case EROFS:
    case EACCES:
    case EPERM:
        return BIOS_WRITE_PROTECTED;
    case ENOENT:
    case ENOMEDIUM:
        return BIOS_NO_MEDIA;
    case ENODEV:
    case ETIMEDOUT:
    case EAGAIN:
        return BIOS_TIMEOUT;
    case ENXIO:
    case EINVAL:
    case ENOSPC:
        return BIOS_SECTOR_NOT_FOUND;
    case EIO:
        return write ? BIOS_WRITE_FAULT : BIOS_BAD_CRC;
    default:
        return write ? BIOS_WRITE_FAULT : BIOS_CONTROLLER_FAILURE;
    }
}

Family FamilyOf(const MachineProfile& p) {
    // Auto in the profile defers to EffectiveFamily; an explicit family is taken as it is.
    return p.family == Family::Auto ? EffectiveFamily() : p.family;
}

bool IsNt5OrLater(const MachineProfile& p) {
    std::string v = p.version;
    if (v.empty())
        v = p.family == Family::Auto ? EffectiveVersion() : (p.family == Family::NT ? "5.1" : "");
    // atoi stops at the dot, so "5.1" gives 5 and "4.0" gives 4. An NT profile without a version
    // counts as 5.1.
    return std::atoi(v.c_str()) >= 5;
}

// Derives the geometry from the size alone, with two heads throughout. A 1474560-byte image has
// 2880 sectors, takes the default of 18 per track and so gets 2880 / 36 = 80 cylinders.
Geometry FloppyGeometry(std::uint64_t bytes) {
    Geometry g;
    g.sectors = bytes / 512;
    g.heads = 2;
    switch (g.sectors) {
    case 720:
        g.sectorsPerTrack = 9;
        break;
    case 1440:
        g.sectorsPerTrack = 9;
        break;
    case 2400:
        g.sectorsPerTrack = 15;
        break;
    case 5760:
        g.sectorsPerTrack = 36;
        break;
    default:
        g.sectorsPerTrack = 18;
        break;
    }
    g.cylinders = g.sectors / (g.heads * g.sectorsPerTrack);
    return g;
}

// Three sources in rising order of weight: the defaults 255 and 63, the profile's values, and the
// geometry the device itself reports. With the defaults a cylinder holds 16065 sectors, so a disk
// of 1000000 sectors has 62 cylinders.
Geometry DiskGeometry(const DiskSpec& spec, DiskMedia& media) {
    Geometry g;
    g.sectorSize = media.SectorSize() ? media.SectorSize() : 512;
    g.sectors = media.Size() / g.sectorSize;
    g.heads = spec.heads ? spec.heads : 255;
    g.sectorsPerTrack = spec.sectors ? spec.sectors : 63;
    if (auto dev = media.DeviceGeometry()) {
        g.heads = dev->heads;
        g.sectorsPerTrack = dev->sectorsPerTrack;
    }
    g.cylinders = g.sectors / (std::uint64_t{g.heads} * g.sectorsPerTrack);
    return g;
}

bool ReadLayout(DiskMedia& media, DriveLayout* layout) {
    std::uint32_t ss = media.SectorSize() ? media.SectorSize() : 512;
    // The media is read in its own sector size, while the decoder wants 512 bytes. With 4096-byte
    // sectors, table sector 1 is read at byte 4096 and its first 512 bytes are handed on.
    std::vector<std::uint8_t> buffer(ss);
    auto reader = [&](std::uint64_t sector, std::uint8_t* out) {
        if (media.Read(sector * ss, buffer.data(), ss) != 0)
            return false;
        std::memcpy(out, buffer.data(), 512);
        return true;
    };
    return DecodeDriveLayout(reader, media.Size() / ss, layout);
}

std::optional<LayoutEntry> FindPartition(DiskMedia& media, std::uint64_t start) {
    DriveLayout layout;
    if (!ReadLayout(media, &layout))
        return std::nullopt;
    for (const auto& e : layout.entries)
        if (e.partitionNumber != 0 && e.startSector == start)
            return e;
    return std::nullopt;
}

// Letters "X:" or "X:\..." or "X".
char LetterOf(const char* root) {
    if (root == nullptr || root[0] == '\0')
        return 0;
    char c = root[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z')
        return 0;
    // "C", "C:" and "C:\DOS" all give 'C', while "CD" gives 0. What follows the colon is not
    // checked, so a caller that needs an exact form tests it itself.
    if (root[1] != '\0' && root[1] != ':')
        return 0;
    return c;
}

} // namespace

struct EmulatedDisks::Impl {
    explicit Impl(EmulatedDisks& owner) : self(owner) {}

    // What is kept for a letter across handles. The records are built once and then hold whatever
    // was set in them. The count dosLocks covers INT 21h locks, ntLocker is the address of the
    // Object that holds the NT lock, and held says that the volume is taken for either. The lock
    // is declared after media and is therefore destroyed before it.
    struct LetterState {
        bool recordsReady = false;
        std::array<std::uint8_t, VOLUME_RECORD_SIZE> recordA{};
        std::array<std::uint8_t, SECOND_RECORD_SIZE> recordB{};
        unsigned dosLocks = 0;
        std::uintptr_t ntLocker = 0;
        bool held = false;
        std::unique_ptr<DiskMedia> media;
        std::unique_ptr<MediaLock> lock;
    };

    EmulatedDisks& self;
    std::recursive_mutex mutex;
    // Duplicated handles share their object, as they share a file object on Windows.
    std::map<std::uintptr_t, std::shared_ptr<Object>> handles;
    // Ids only count up, so the number of a closed handle is not given to a new object.
    std::uintptr_t nextHandle = 0x100;
    // By disk index: the path the media was opened from, and the media. The path shows when the
    // profile has put another disk at that index. The map is emptied when the last Jtvxd handle
    // closes.
    std::map<unsigned, std::pair<std::string, std::unique_ptr<DiskMedia>>> driverMedia;
    std::map<char, LetterState> letters;

    const MachineProfile& Profile() { return self.source().Profile(); }

    HANDLE Add(std::unique_ptr<Object> o) {
        std::uintptr_t id = nextHandle++;
        handles[id] = std::move(o);
        return reinterpret_cast<HANDLE>(id);
    }

    // The pointer holds while the mutex is held and a handle of the object stays open. Null stands
    // for an unknown handle, which each caller reports in its own way.
    Object* Find(HANDLE h) {
        auto it = handles.find(reinterpret_cast<std::uintptr_t>(h));
        return it == handles.end() ? nullptr : it->second.get();
    }

    // The order decides for letters that fit twice: a partition wins over a floppy unit, and a
    // floppy unit over a folder, so A: with both a folder and a floppy unit is a floppy. Letters
    // are compared in upper case.
    LetterTarget Target(char letter) {
        LetterTarget t;
        const MachineProfile& p = Profile();
        const DriveSpec* d = p.Drive(letter);
        t.spec = d;
        if (d && d->partition) {
            t.type = LetterTarget::Partition;
            t.index = d->partition->disk;
            t.start = d->partition->startSector;
        } else if ((letter == 'A' || letter == 'B') && p.floppies[letter - 'A']) {
            t.type = LetterTarget::Floppy;
            t.index = static_cast<unsigned>(letter - 'A');
        } else if (d) {
            t.type = LetterTarget::Folder;
        }
        return t;
    }

    // A folder or an unknown letter gives null with *err at 0, so null alone does not mean that an
    // open failed.
    std::unique_ptr<DiskMedia> OpenTarget(const LetterTarget& t, int* err) {
        *err = 0;
        if (t.type == LetterTarget::Partition)
            return self.source().OpenDisk(t.index, err);
        if (t.type == LetterTarget::Floppy)
            return self.source().OpenFloppy(t.index, err);
        return nullptr;
    }

    // The JTVxD's view of a disk, opened once and reopened when the profile changes it.
    DiskMedia* DriverMedia(unsigned index, int* err) {
        *err = 0;
        const MachineProfile& p = Profile();
        if (index >= p.disks.size()) {
            *err = ENODEV;
            return nullptr;
        }
        auto& slot = driverMedia[index];
        // A slot whose open failed holds null and is tried again on the next call, so media that
        // turns up later is found without a new handle.
        if (slot.second && slot.first == p.disks[index].path)
            return slot.second.get();
        slot.second = self.source().OpenDisk(index, err);
        slot.first = p.disks[index].path;
        return slot.second.get();
    }

    // ---- JTVxD

    bool Fail(std::uint32_t error) {
        tLastError = error;
        return false;
    }

    bool DriveParams(JTVXD_DRIVE_PARAMS* r, unsigned index) {
        const MachineProfile& p = Profile();
        if (index >= p.disks.size())
            return Fail(ERROR_FILE_NOT_FOUND);
        const DiskSpec& spec = p.disks[index];
        int err = 0;
        DiskMedia* m = DriverMedia(index, &err);
        // The drive number is both request and answer, so it is saved across the clearing. A
        // removable drive without media then answers with zeros in the other fields.
        std::uint32_t drive = r->drive;
        std::memset(r, 0, sizeof(*r));
        r->drive = drive;
        if (m == nullptr) {
            // A drive with removable media answers without media; a fixed one is not there.
            if (!spec.removable && !spec.cdrom)
                return Fail(Win32FromErrno(err, false));
            return true;
        }
        Geometry g = DiskGeometry(spec, *m);
        // The apparent values are what a BIOS could address: at most 1024 cylinders. With 255
        // heads and 63 sectors that is 16450560 sectors, however large the disk is.
        std::uint64_t apparentCyl = std::min<std::uint64_t>(g.cylinders, 1024);
        std::uint64_t apparent = apparentCyl * g.heads * g.sectorsPerTrack;
        r->actualSectorsLow = static_cast<std::uint32_t>(g.sectors);
        r->actualSectorsHigh = static_cast<std::uint32_t>(g.sectors >> 32);
        r->actualBlockSize = g.sectorSize;
        r->actualHeads = g.heads;
        // Limits the count to 32 bits instead of letting the cast drop the high part.
        r->actualCylinders =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(g.cylinders, 0xFFFFFFFFu));
        r->actualSectorsPerTrack = g.sectorsPerTrack;
        r->apparentSectorsLow = static_cast<std::uint32_t>(apparent);
        r->apparentSectorsHigh = static_cast<std::uint32_t>(apparent >> 32);
        r->apparentBlockSize = 512;
        r->apparentHeads = g.heads;
        r->apparentCylinders = static_cast<std::uint32_t>(apparentCyl);
        r->apparentSectorsPerTrack = g.sectorsPerTrack;
        return true;
    }

    bool Transfer(JTVXD_IO* r, unsigned index, bool write) {
        if (r->count == 0 || r->count > JTVXD_MAX_CHUNK || r->buffer == nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        int err = 0;
        DiskMedia* m = DriverMedia(index, &err);
        // DriverMedia reports ENODEV for an index past the profile's disks, which is the caller's
        // wrong parameter and not a device failure.
        if (m == nullptr)
            return Fail(err == ENODEV ? ERROR_INVALID_PARAMETER : Win32FromErrno(err, write));
        std::uint64_t sector = std::uint64_t{r->sectorHigh} << 32 | r->sectorLow;
        std::uint64_t bytes = std::uint64_t{r->count} * 512;
        // The first test keeps the subtraction from going below zero. On a disk of 1000 blocks,
        // block 999 with count 1 passes, but count 2 asks for 1024 bytes where 512 are left.
        if (sector > m->Size() / 512 || bytes > m->Size() - sector * 512)
            return Fail(ERROR_SECTOR_NOT_FOUND);
        err = write ? m->Write(sector * 512, r->buffer, bytes)
                    : m->Read(sector * 512, r->buffer, bytes);
        if (err != 0)
            return Fail(Win32FromErrno(err, write));
        // Windows 9x has no request for it: a new master boot record reaches the kernel here.
        if (write && sector == 0)
            m->RereadPartitionTable();
        return true;
    }

    LetterState& Records(char letter) {
        LetterState& st = letters[letter];
        if (st.recordsReady)
            return st;
        // Set before the read, so the records are built once even if the media cannot be read.
        // They then come from a zeroed boot sector with 2 heads and 18 sectors per track.
        st.recordsReady = true;
        LetterTarget t = Target(letter);
        int err = 0;
        auto media = OpenTarget(t, &err);
        std::array<std::uint8_t, 512> boot{};
        std::uint32_t heads = 2, spt = 18;
        if (media) {
            if (media->Read(t.start * 512, boot.data(), 512) != 0)
                boot.fill(0);
            if (t.type == LetterTarget::Partition) {
                const DiskSpec& spec = Profile().disks[t.index];
                Geometry g = DiskGeometry(spec, *media);
                heads = g.heads;
                spt = g.sectorsPerTrack;
            } else {
                Geometry g = FloppyGeometry(media->Size());
                heads = g.heads;
                spt = g.sectorsPerTrack;
            }
        }
        auto& a = st.recordA;
        // First form: attributes +63, cylinders +65, the boot sector's BPB from +67.
        std::memcpy(a.data() + 67, boot.data() + 11, 25);
        // Offset 22 holds the 16-bit FAT size, which is zero on FAT32. There the parameter block
        // goes on at byte 36, and these 16 bytes continue the copy without a gap: 67 + 25 = 92.
        if (Get16(boot.data() + 22) == 0)
            std::memcpy(a.data() + 92, boot.data() + 36, 16);
        // The 16-bit total is zero for volumes too large for it, and the 32-bit field at 32 counts
        // instead.
        std::uint32_t total = Get16(boot.data() + 19);
        if (total == 0)
            total = Get32(boot.data() + 32);
        std::uint64_t perCyl = std::uint64_t{heads} * spt;
        // Rounds up, so a part cylinder counts as one: 2880 sectors at 36 per cylinder give 80,
        // and 2881 give 81.
        Put16(a.data() + 65, static_cast<std::uint32_t>((total + perCyl - 1) / perCyl));
        Put32(st.recordB.data() + 40, static_cast<std::uint32_t>(t.start));
        return st;
    }

    bool SystemRecords(JTVXD_SYSTEM_RECORDS_IO* r) {
        if (r->driveNumber >= 26)
            return Fail(ERROR_INVALID_PARAMETER);
        // Drive 0 is A: here, whereas DosIoctl takes 1 for A: and 0 for the default drive.
        char letter = static_cast<char>('A' + r->driveNumber);
        LetterTarget t = Target(letter);
        if (t.type != LetterTarget::Partition && t.type != LetterTarget::Floppy)
            return Fail(ERROR_INVALID_PARAMETER);
        LetterState& st = Records(letter);
        // Hands out pointers into the kept records and not copies, so what a caller writes through
        // them shows up in later device-parameter requests. They stay valid as the map grows,
        // because std::map does not move its elements.
        r->volumeRecord = st.recordA.data();
        r->secondRecord = st.recordB.data();
        return true;
    }

    // The input buffer doubles as the answer. Each code checks inSize against its own record
    // before touching it, and a refusal gives false with the last error set.
    bool Jtvxd(std::uint32_t code, void* in, std::uint32_t inSize) {
        if (in == nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        switch (code) {
        case JTVXD_CODE_GET_VERSION:
            if (inSize < 4)
                return Fail(ERROR_INVALID_PARAMETER);
            std::memcpy(in, &self.options().driverVersion, 4);
            return true;
        case JTVXD_CODE_DRIVE_PARAMS:
        case JTVXD_CODE_BIOS_DRIVE_PARAMS: {
            if (inSize < sizeof(JTVXD_DRIVE_PARAMS))
                return Fail(ERROR_INVALID_PARAMETER);
            auto* r = static_cast<JTVXD_DRIVE_PARAMS*>(in);
            if (code == JTVXD_CODE_BIOS_DRIVE_PARAMS && r->drive < 0x80)
                return Fail(ERROR_INVALID_PARAMETER);
            // BIOS numbers start at 0x80: 0x81 is disk 1. The test above keeps the subtraction
            // from wrapping for smaller numbers.
            unsigned index = code == JTVXD_CODE_DRIVE_PARAMS ? r->drive : r->drive - 0x80;
            return DriveParams(r, index);
        }
        // Both codes share one record layout. For the driver word, v keeps its initial 0.
        case JTVXD_CODE_DRIVE_FLAGS:
        case JTVXD_CODE_DRIVER_WORD: {
            if (inSize < sizeof(JTVXD_DRIVE_INFO))
                return Fail(ERROR_INVALID_PARAMETER);
            auto* r = static_cast<JTVXD_DRIVE_INFO*>(in);
            const MachineProfile& p = Profile();
            if (r->drive >= p.disks.size())
                return Fail(ERROR_FILE_NOT_FOUND);
            const DiskSpec& spec = p.disks[r->drive];
            std::uint32_t v = 0;
            if (code == JTVXD_CODE_DRIVE_FLAGS) {
                if (spec.cdrom)
                    v = JTVXD_FLAG_CDROM | JTVXD_FLAG_REMOVABLE;
                else if (spec.removable)
                    v = JTVXD_FLAG_REMOVABLE | JTVXD_FLAG_NOT_SCANNED;
                // An explicit setting in the profile decides. Without one, a block device is
                // reported as not writeable and anything else as writeable; a CD-ROM does not get
                // the flag in either case.
                if (!spec.cdrom && spec.writable.value_or(!spec.IsBlockDevice()))
                    v |= JTVXD_FLAG_WRITEABLE;
            }
            r->value = v;
            return true;
        }
        case JTVXD_CODE_READ:
        case JTVXD_CODE_WRITE:
        case JTVXD_CODE_BIOS_READ:
        case JTVXD_CODE_BIOS_WRITE: {
            if (inSize < sizeof(JTVXD_IO))
                return Fail(ERROR_INVALID_PARAMETER);
            auto* r = static_cast<JTVXD_IO*>(in);
            bool bios = code == JTVXD_CODE_BIOS_READ || code == JTVXD_CODE_BIOS_WRITE;
            if (bios && r->drive < 0x80)
                return Fail(ERROR_INVALID_PARAMETER);
            unsigned index = bios ? r->drive - 0x80 : r->drive;
            return Transfer(r, index, code == JTVXD_CODE_WRITE || code == JTVXD_CODE_BIOS_WRITE);
        }
        case JTVXD_CODE_SYSTEM_RECORDS:
            if (inSize < sizeof(JTVXD_SYSTEM_RECORDS_IO))
                return Fail(ERROR_INVALID_PARAMETER);
            return SystemRecords(static_cast<JTVXD_SYSTEM_RECORDS_IO*>(in));
        default:
            return Fail(ERROR_INVALID_FUNCTION);
        }
    }

    // ---- volume locks, shared by INT 21h 440Dh and FSCTL_LOCK_VOLUME

    std::uint32_t Acquire(char letter, LetterState& st) {
        // A volume already held through one interface needs no second lock for the other. The
        // caller notes its own claim in dosLocks or ntLocker after success, and the lock lasts
        // until both are clear.
        if (st.held)
            return 0;
        LetterTarget t = Target(letter);
        if (t.type == LetterTarget::None)
            return ERROR_FILE_NOT_FOUND;
        // A folder drive has no media to lock; being marked as held is all its lock consists of.
        if (t.type != LetterTarget::Folder) {
            int err = 0;
            auto media = OpenTarget(t, &err);
            if (!media)
                return Win32FromErrno(err, false);
            auto lock = media->LockVolume(t.start, &err);
            if (!lock)
                return err == EBUSY ? ERROR_ACCESS_DENIED : Win32FromErrno(err, false);
            // Stored only after both steps have worked, so a failure leaves the letter's state as
            // it was. The media is kept with the lock that was taken on it.
            st.media = std::move(media);
            st.lock = std::move(lock);
        }
        st.held = true;
        return 0;
    }

    void ReleaseIfFree(LetterState& st) {
        if (st.dosLocks == 0 && st.ntLocker == 0) {
            // The lock goes before the media it was taken from.
            st.lock.reset();
            st.media.reset();
            st.held = false;
        }
    }

    // ---- VWIN32

    static void SetCarry(DIOC_REGISTERS& r, std::uint32_t eax) {
        // DOS reports failure through the carry flag, with the code in EAX. DeviceIoControl itself
        // still returns true in that case.
        r.reg_Flags |= CARRY_FLAG;
        r.reg_EAX = eax;
    }

    void DosIoctl(DIOC_REGISTERS& r) {
        if ((r.reg_EAX & 0xFFFF) != 0x440D)
            return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
        std::uint32_t cx = static_cast<std::uint32_t>(r.reg_ECX & 0xFFFF);
        // CH holds the category and CL the function. Category 0x48 takes the same functions as
        // 0x08 but moves 16 more bytes of device parameters.
        std::uint32_t category = cx >> 8, minor = cx & 0xFF;
        if (category != 0x08 && category != 0x48)
            return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
        unsigned drive = static_cast<unsigned>(r.reg_EBX & 0xFF);
        if (drive > 26)
            return SetCarry(r, DOS_ERROR_INVALID_DRIVE);
        // Drive 0 means the default drive and is answered as C:. Otherwise 1 is A: and 3 is C:.
        char letter = drive == 0 ? 'C' : static_cast<char>('A' + drive - 1);
        LetterTarget t = Target(letter);
        if (t.type == LetterTarget::None)
            return SetCarry(r, DOS_ERROR_INVALID_DRIVE);
        bool device = t.type == LetterTarget::Partition || t.type == LetterTarget::Floppy;
        bool network = t.spec && t.spec->type == DriveKind::Network;
        auto* block = reinterpret_cast<std::uint8_t*>(r.reg_EDX);
        // Cleared in advance as the mark of success; every refusal below sets it again through
        // SetCarry.
        r.reg_Flags &= ~CARRY_FLAG;

        switch (minor) {
        case IOCTL_MINOR_GET_DEVICE_PARAMS:
        case IOCTL_MINOR_SET_DEVICE_PARAMS: {
            if (!device || block == nullptr)
                return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
            LetterState& st = Records(letter);
            auto& a = st.recordA;
            std::size_t extra = category == 0x48 ? 16 : 0;
            if (minor == IOCTL_MINOR_GET_DEVICE_PARAMS) {
                block[1] = t.type == LetterTarget::Floppy ? 7 : 5;
                // These 4 bytes are the attributes and the cylinder count, which lie side by side
                // at +63 and +65 in the record.
                std::memcpy(block + 2, a.data() + 63, 4);
                block[6] = 0;
                std::memcpy(block + DEVICEPARAMS_BPB, a.data() + 67, 25 + extra);
            } else if (!self.options().ignoreDeviceParameterSets) {
                // Changes the kept record and not the disk, so a later get returns what was set
                // here. With ignoreDeviceParameterSets the request succeeds without any effect.
                std::memcpy(a.data() + 63, block + 2, 4);
                std::memcpy(a.data() + 67, block + DEVICEPARAMS_BPB, 25 + extra);
            }
            return;
        }
        case IOCTL_MINOR_LOCK_LOGICAL: {
            if (network)
                return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
            LetterState& st = letters[letter];
            // Whatever the reason Acquire gives, a DOS caller sees access denied.
            if (Acquire(letter, st) != 0)
                return SetCarry(r, DOS_ERROR_ACCESS_DENIED);
            ++st.dosLocks;
            return;
        }
        case IOCTL_MINOR_UNLOCK_LOGICAL: {
            LetterState& st = letters[letter];
            // Locks are counted, so two locks need two unlocks before the volume is released, and
            // an unlock without a lock is refused.
            if (st.dosLocks == 0)
                return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
            --st.dosLocks;
            ReleaseIfFree(st);
            return;
        }
        case IOCTL_MINOR_GET_DRIVE_MAP: {
            if (network || block == nullptr)
                return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
            auto* info = reinterpret_cast<DRIVE_MAP_INFO*>(block);
            // The caller states its room in the record itself, so it is tested before the answer
            // is written over it.
            if (info->allocationLength < sizeof(DRIVE_MAP_INFO))
                return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
            info->infoLength = sizeof(DRIVE_MAP_INFO);
            info->associatedDriveMap = 0;
            info->partitionStartRBA = 0;
            if (t.type == LetterTarget::Partition) {
                info->flags = 0x01 | 0x02;
                // The same numbering as Int13 uses: disk 0 is unit 0x80. A floppy answers its
                // plain index, and a folder drive has no unit and answers 0xFF.
                info->int13Unit = static_cast<std::uint8_t>(0x80 + t.index);
                info->partitionStartRBA = t.start;
            } else if (t.type == LetterTarget::Floppy) {
                info->flags = 0x02;
                info->int13Unit = static_cast<std::uint8_t>(t.index);
            } else {
                info->flags = 0x01;
                info->int13Unit = 0xFF;
            }
            return;
        }
        default:
            return SetCarry(r, DOS_ERROR_INVALID_FUNCTION);
        }
    }

    void Int13(DIOC_REGISTERS& r) {
        unsigned ah = (r.reg_EAX >> 8) & 0xFF, al = r.reg_EAX & 0xFF;
        unsigned dl = r.reg_EDX & 0xFF, dh = (r.reg_EDX >> 8) & 0xFF;
        unsigned cl = r.reg_ECX & 0xFF, ch = (r.reg_ECX >> 8) & 0xFF;
        auto fail = [&](std::uint8_t status) {
            r.reg_Flags |= CARRY_FLAG;
            r.reg_EAX = std::uintptr_t{status} << 8;
        };
        const MachineProfile& p = Profile();
        // DL below 0x80 is a floppy unit, of which there are two at most; from 0x80 on it counts
        // the profile's disks.
        bool floppy = dl < 0x80;
        unsigned index = floppy ? dl : dl - 0x80;
        bool present =
            floppy ? (index < 2 && p.floppies[index].has_value()) : index < p.disks.size();
        if (!present)
            return fail(BIOS_TIMEOUT);
        // Answered before the media is opened, so a reset succeeds on a drive that has no disk in
        // it.
        if (ah == 0x00) { // reset
            r.reg_Flags &= ~CARRY_FLAG;
            r.reg_EAX = 0;
            return;
        }
        int err = 0;
        // The media is opened for this one call and closed on return, so nothing carries over to
        // the next one.
        auto media =
            floppy ? self.source().OpenFloppy(index, &err) : self.source().OpenDisk(index, &err);
        if (!media)
            return fail(BiosStatusFromErrno(err, ah == 0x03));
        Geometry g = floppy ? FloppyGeometry(media->Size()) : DiskGeometry(p.disks[index], *media);
        if (ah == 0x08) { // drive parameters
            std::uint64_t maxCyl = g.cylinders ? std::min<std::uint64_t>(g.cylinders - 1, 1023) : 0;
            r.reg_Flags &= ~CARRY_FLAG;
            r.reg_EAX = 0;
            r.reg_EBX = floppy ? 4 : 0;
            // CH takes the low 8 bits of the highest cylinder, and CL takes bits 8 and 9 above the
            // 6-bit sector number. Cylinder 1023 with 63 sectors gives 0xFF in both.
            r.reg_ECX = (maxCyl & 0xFF) << 8 | ((maxCyl >> 2) & 0xC0) | (g.sectorsPerTrack & 0x3F);
            unsigned count =
                floppy ? (p.floppies[1] ? 2 : 1) : static_cast<unsigned>(p.disks.size());
            // DH is the highest head number, one less than the count: 255 heads give 0xFE. DL is
            // the number of drives of this sort.
            r.reg_EDX = (std::uintptr_t{g.heads - 1} & 0xFF) << 8 | (count & 0xFF);
            return;
        }
        if (ah != 0x02 && ah != 0x03)
            return fail(BIOS_BAD_COMMAND);
        bool write = ah == 0x03;
        unsigned sector = cl & 0x3F;
        // Reverses the packing: cylinder 300 is 0x12C, arriving as CH 0x2C and CL bits 0x40, which
        // shift up to 0x100.
        std::uint64_t cylinder = ch | (cl & 0xC0) << 2;
        if (al == 0 || r.reg_EBX == 0)
            return fail(BIOS_BAD_COMMAND);
        if (sector == 0 || sector > g.sectorsPerTrack || dh >= g.heads)
            return fail(BIOS_SECTOR_NOT_FOUND);
        // Cylinders and heads count from 0 but sectors from 1. With 255 heads and 63 sectors,
        // 0/1/1 is block 63 and 1/0/1 is block 16065.
        std::uint64_t lba = (cylinder * g.heads + dh) * g.sectorsPerTrack + sector - 1;
        std::uint64_t bytes = std::uint64_t{al} * 512;
        // As in the driver's transfer, the start is tested first so that the subtraction cannot
        // wrap.
        if (lba * 512 > media->Size() || bytes > media->Size() - lba * 512)
            return fail(BIOS_SECTOR_NOT_FOUND);
        void* buffer = reinterpret_cast<void*>(r.reg_EBX);
        err =
            write ? media->Write(lba * 512, buffer, bytes) : media->Read(lba * 512, buffer, bytes);
        if (err != 0)
            return fail(BiosStatusFromErrno(err, write));
        r.reg_Flags &= ~CARRY_FLAG;
        // AH is 0 for success and AL keeps the number of sectors moved.
        r.reg_EAX = al;
    }

    // ---- NT

    std::uint32_t OpenNt(const std::string& rest, std::unique_ptr<Object>* out) {
        // Expects the name in lower case and without its "\\.\" prefix, as CreateFileA passes it.
        // *out is filled on success only.
        const MachineProfile& p = Profile();
        auto o = std::make_unique<Object>();
        if (rest.rfind("physicaldrive", 0) == 0) {
            std::string digits = rest.substr(13);
            // At most three digits, so stoul can neither throw nor exceed unsigned.
            if (digits.empty() || digits.size() > 3 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return ERROR_FILE_NOT_FOUND;
            unsigned n = static_cast<unsigned>(std::stoul(digits));
            // CD-ROM drives are not physical drives on NT.
            if (n >= p.disks.size() || p.disks[n].cdrom)
                return ERROR_FILE_NOT_FOUND;
            int err = 0;
            o->kind = Kind::Drive;
            o->disk = n;
            o->removable = p.disks[n].removable;
            o->media = self.source().OpenDisk(n, &err);
            // A removable drive opens without media. The handle is valid, and requests that need
            // the disk answer "not ready".
            if (!o->media && !o->removable)
                return Win32FromErrno(err, false);
            if (o->media)
                o->length = o->media->Size();
            *out = std::move(o);
            return 0;
        }
        if (rest.size() == 2 && rest[1] == ':' && rest[0] >= 'a' && rest[0] <= 'z') {
            char letter = static_cast<char>(rest[0] - 'a' + 'A');
            LetterTarget t = Target(letter);
            if (t.type == LetterTarget::None)
                return ERROR_FILE_NOT_FOUND;
            o->kind = Kind::Volume;
            o->letter = letter;
            o->isFloppy = t.type == LetterTarget::Floppy;
            o->removable = o->isFloppy || (t.spec && t.spec->type == DriveKind::Removable);
            if (t.type == LetterTarget::Partition) {
                o->disk = t.index;
                // Has to come before the lookups in p.disks below, which index with the same
                // number.
                if (t.index >= p.disks.size())
                    return ERROR_FILE_NOT_FOUND;
            }
            int err = 0;
            o->media = OpenTarget(t, &err);
            // Floppies, folder drives and partitions on removable disks may open without media. A
            // folder drive's handle is still of use, since locking goes by the letter.
            if (!o->media && t.type == LetterTarget::Partition && !p.disks[t.index].removable)
                return Win32FromErrno(err, false);
            if (o->media) {
                std::uint64_t ss = 512;
                o->base = t.start * ss;
                std::uint64_t size = o->media->Size();
                // Keeps the subtraction for length from going below zero when the profile's start
                // lies past the end of the media.
                if (o->base > size)
                    return ERROR_FILE_NOT_FOUND;
                o->length = size - o->base;
                if (t.type == LetterTarget::Partition) {
                    // The partition table supplies the length. When no entry starts at this
                    // sector, the volume runs to the end of the media.
                    o->entry = FindPartition(*o->media, t.start);
                    if (o->entry)
                        o->length = std::min<std::uint64_t>(o->length, o->entry->sectors * ss);
                }
            }
            *out = std::move(o);
            return 0;
        }
        return ERROR_FILE_NOT_FOUND;
    }

    // Returns a Win32 code, which DeviceIoControl puts in the last error and ZwDeviceIoControlFile
    // turns into a status. *info is the number of bytes written and stays 0 on failure and for
    // requests without an answer.
    std::uint32_t NtRequest(Object& o, std::uint32_t code, void* out, std::uint32_t outSize,
                            std::uint64_t* info) {
        *info = 0;
        const MachineProfile& p = Profile();
        bool disk = o.kind == Kind::Drive || o.kind == Kind::Volume;
        if (!disk)
            return ERROR_INVALID_FUNCTION;
        switch (code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: {
            if (out == nullptr || outSize < sizeof(DISK_GEOMETRY))
                return ERROR_INSUFFICIENT_BUFFER;
            // Two cases of missing media: a fixed volume without any is a folder drive, which does
            // not know disk requests, while a physical or removable drive is just empty.
            if (!o.media)
                return o.kind == Kind::Volume && !o.removable ? ERROR_INVALID_FUNCTION
                                                              : ERROR_NOT_READY;
            Geometry g = o.isFloppy ? FloppyGeometry(o.media->Size())
                                    : DiskGeometry(p.disks[o.disk], *o.media);
            DISK_GEOMETRY d{};
            d.Cylinders = static_cast<std::int64_t>(g.cylinders);
            d.MediaType = o.removable ? MEDIA_REMOVABLE : MEDIA_FIXED;
            d.TracksPerCylinder = g.heads;
            d.SectorsPerTrack = g.sectorsPerTrack;
            d.BytesPerSector = g.sectorSize;
            std::memcpy(out, &d, sizeof(d));
            *info = sizeof(d);
            return 0;
        }
        case IOCTL_DISK_GET_PARTITION_INFO: {
            if (out == nullptr || outSize < sizeof(PARTITION_INFORMATION))
                return ERROR_INSUFFICIENT_BUFFER;
            if (!o.media)
                return o.kind == Kind::Volume && !o.removable ? ERROR_INVALID_FUNCTION
                                                              : ERROR_NOT_READY;
            PARTITION_INFORMATION pi{};
            // With a table entry the answer carries its type and number. Without one they stay 0,
            // and the start and length come from the handle's own range.
            if (o.entry) {
                pi = ToPartitionInformation(*o.entry);
            } else {
                pi.StartingOffset = static_cast<std::int64_t>(o.base);
                pi.PartitionLength = static_cast<std::int64_t>(o.length);
                pi.HiddenSectors = static_cast<std::uint32_t>(o.base / 512);
            }
            std::memcpy(out, &pi, sizeof(pi));
            *info = sizeof(pi);
            return 0;
        }
        case IOCTL_DISK_GET_DRIVE_LAYOUT: {
            if (o.kind != Kind::Drive)
                return ERROR_INVALID_FUNCTION;
            if (!o.media)
                return ERROR_NOT_READY;
            DriveLayout layout;
            // Read from the disk on each request, so a table written through a handle shows up in
            // the next answer.
            if (!ReadLayout(*o.media, &layout))
                return ERROR_CRC;
            // A first call for the size alone, so that a buffer too small is reported with nothing
            // written to it.
            std::size_t need = EncodeDriveLayout(layout, nullptr, 0, o.media->SectorSize());
            if (out == nullptr || outSize < need)
                return ERROR_INSUFFICIENT_BUFFER;
            EncodeDriveLayout(layout, out, outSize, o.media->SectorSize());
            *info = need;
            return 0;
        }
        case IOCTL_DISK_INVALIDATE_PARTITION_TABLE: {
            if (o.kind != Kind::Drive)
                return ERROR_INVALID_FUNCTION;
            if (!o.media)
                return ERROR_NOT_READY;
            int err = o.media->RereadPartitionTable();
            return err == 0 ? 0 : (err == EBUSY ? ERROR_ACCESS_DENIED : Win32FromErrno(err, false));
        }
        case FSCTL_LOCK_VOLUME: {
            if (o.kind != Kind::Volume)
                return ERROR_INVALID_FUNCTION;
            LetterState& st = letters[o.letter];
            // One NT lock per volume: a second request is refused even when it comes from the
            // object that holds the lock.
            if (st.ntLocker != 0)
                return ERROR_ACCESS_DENIED;
            std::uint32_t e = Acquire(o.letter, st);
            if (e != 0)
                return e;
            // The object's address is the lock's identity. Duplicated handles lead to the same
            // object, so either of them may unlock.
            st.ntLocker = reinterpret_cast<std::uintptr_t>(&o);
            return 0;
        }
        case FSCTL_UNLOCK_VOLUME: {
            if (o.kind != Kind::Volume)
                return ERROR_INVALID_FUNCTION;
            LetterState& st = letters[o.letter];
            if (st.ntLocker != reinterpret_cast<std::uintptr_t>(&o))
                return ERROR_NOT_LOCKED;
            st.ntLocker = 0;
            ReleaseIfFree(st);
            return 0;
        }
        default:
            return ERROR_INVALID_FUNCTION;
        }
    }

    // The links of the last call, kept while the profile and the disks stay the same (the
    // drive-letter scan of NT 5 asks for hundreds of them).
    std::string linksKey;
    // Names keep their case here for SymbolicLinks and QueryDosDeviceA; ZwOpenSymbolicLinkObject
    // looks names up in the lower-cased copy below.
    std::map<std::u16string, std::u16string> links;
    std::map<std::u16string, std::u16string> lowered; // by lower-cased name

    // Gathers the inputs of BuildLinks in one string. Anything new that BuildLinks comes to depend
    // on has to be added here, or Links would go on returning the old map.
    std::string LinksKey() {
        const MachineProfile& p = Profile();
        std::string key = self.source().StateKey() + "|" + (IsNt5OrLater(p) ? "5|" : "4|");
        for (const auto& [letter, d] : p.drives) {
            key += letter;
            key += std::to_string(static_cast<int>(d.type)) + d.network;
            if (d.partition) {
                key += ':';
                key += std::to_string(d.partition->disk) + ":" +
                       std::to_string(d.partition->startSector);
            }
            key += ";";
        }
        for (const auto& f : p.floppies)
            key += f ? "F" : "-";
        for (const auto& d : p.disks)
            key += d.cdrom ? "c" : "d";
        return key;
    }

    const std::map<std::u16string, std::u16string>& Links() {
        std::string key = LinksKey();
        // An empty map is built again even under the same key, which also covers the first call.
        if (key != linksKey || links.empty()) {
            links = BuildLinks();
            linksKey = key;
            lowered.clear();
            for (const auto& [name, target] : links)
                lowered[Lower16(name)] = target;
        }
        return links;
    }

    // name -> target, as the object manager would hold them; names keep their case.
    std::map<std::u16string, std::u16string> BuildLinks() {
        const MachineProfile& p = Profile();
        bool nt5 = IsNt5OrLater(p);
        // This local map hides the member of the same name. The member keeps its old contents
        // until the finished map is assigned to it in Links.
        std::map<std::u16string, std::u16string> links;
        // From disk and start sector to device name, so the letter loop below can find the
        // partition that a letter stands for.
        std::map<std::pair<unsigned, std::uint64_t>, std::u16string> devices;
        // Counts through all disks and is not reset: with two partitions on disk 0 and one on disk
        // 1, the latter is HarddiskVolume3.
        unsigned volumes = 0;
        for (unsigned d = 0; d < p.disks.size(); ++d) {
            if (p.disks[d].cdrom)
                continue;
            int err = 0;
            auto media = self.source().OpenDisk(d, &err);
            DriveLayout layout;
            // A disk that cannot be opened or read adds no names; letters on it then fall back to
            // a HostVolume target.
            if (!media || !ReadLayout(*media, &layout))
                continue;
            std::u16string disk = u"\\Device\\Harddisk" + Number(d);
            for (const auto& e : layout.entries) {
                if (e.partitionNumber == 0)
                    continue;
                std::u16string name = disk + u"\\Partition" + Number(e.partitionNumber);
                // On NT 5 the partition name is itself a link to a volume device, and letters
                // point to the volume. Before that the partition name is the device, so it is not
                // listed as a link.
                if (nt5) {
                    std::u16string volume = u"\\Device\\HarddiskVolume" + Number(++volumes);
                    links[name] = volume;
                    devices[{d, e.startSector}] = volume;
                } else {
                    devices[{d, e.startSector}] = name;
                }
            }
        }
        unsigned cdroms = 0;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            LetterTarget t = Target(letter);
            std::u16string target;
            switch (t.type) {
            case LetterTarget::None:
                continue;
            case LetterTarget::Partition: {
                auto it = devices.find({t.index, t.start});
                // Disk and start sector must both match. A letter without a matching table entry
                // still gets a target, named after the letter.
                if (it != devices.end())
                    target = it->second;
                else
                    target = u"\\Device\\HostVolume" + Widen(std::string(1, letter));
                break;
            }
            case LetterTarget::Floppy:
                target = u"\\Device\\Floppy" + Number(t.index);
                break;
            case LetterTarget::Folder:
                if (t.spec->type == DriveKind::Cdrom)
                    target = u"\\Device\\CdRom" + Number(cdroms++);
                else if (t.spec->type == DriveKind::Network)
                    target = u"\\Device\\LanmanRedirector\\;" + Widen(std::string(1, letter)) +
                             u":\\" + Widen(t.spec->network);
                else
                    target = u"\\Device\\HostVolume" + Widen(std::string(1, letter));
                break;
            }
            links[u"\\??\\" + Widen(std::string(1, letter)) + u":"] = target;
        }
        return links;
    }

    // Reads fill in and writes take from outBuf; the caller passes null for the other. Handles
    // that are neither drives nor volumes are refused here, so ReadFile and WriteFile need no test
    // of their own.
    std::uint32_t Transfer(Object& o, void* in, const void* outBuf, std::uint32_t bytes,
                           std::uint32_t* done, bool write) {
        if (done)
            *done = 0;
        if (o.kind != Kind::Drive && o.kind != Kind::Volume)
            return ERROR_INVALID_FUNCTION;
        if (!o.media)
            return o.kind == Kind::Volume && !o.removable ? ERROR_INVALID_FUNCTION
                                                          : ERROR_NOT_READY;
        std::uint64_t ss = o.media->SectorSize() ? o.media->SectorSize() : 512;
        std::uint64_t pos = static_cast<std::uint64_t>(o.position);
        // Raw devices move whole sectors from a sector boundary. With 512-byte sectors a request
        // for 1000 bytes is refused before anything is read.
        if (pos % ss != 0 || bytes % ss != 0)
            return ERROR_INVALID_PARAMETER;
        // At or past the end the call succeeds with 0 bytes done, as a read at the end of a file
        // does.
        if (pos >= o.length)
            return 0;
        // Cuts the request at the end of the range: with length 10240 and position 9728, a request
        // for 1024 bytes moves 512 and reports 512.
        std::uint64_t n = std::min<std::uint64_t>(bytes, o.length - pos);
        int err =
            write ? o.media->Write(o.base + pos, outBuf, n) : o.media->Read(o.base + pos, in, n);
        if (err != 0)
            return Win32FromErrno(err, write);
        // Moves on after success only, so a failed transfer can be repeated from the same place.
        o.position += static_cast<std::int64_t>(n);
        if (done)
            *done = static_cast<std::uint32_t>(n);
        return 0;
    }
};

EmulatedDisks::EmulatedDisks(std::shared_ptr<MediaSource> source)
    : EmulatedDisks(std::move(source), Options{}) {}

// Impl receives a reference to an object still under construction. Its constructor merely stores
// it; the first use comes with a later call.
EmulatedDisks::EmulatedDisks(std::shared_ptr<MediaSource> source, Options options)
    : source_(std::move(source)), options_(options), impl_(std::make_unique<Impl>(*this)) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
EmulatedDisks::~EmulatedDisks() = default;

std::uint32_t EmulatedDisks::GetLastError() {
    return tLastError;
}
void EmulatedDisks::SetLastError(std::uint32_t error) {
    tLastError = error;
}

// The access, sharing, disposition and flag arguments are ignored; the name alone decides. A null
// name is treated as an empty one and refused.
HANDLE EmulatedDisks::CreateFileA(const char* name, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    std::string n = Lower(name ? name : "");
    if (n.rfind("\\\\.\\", 0) != 0) {
        tLastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::string rest = n.substr(4);
    bool nt = FamilyOf(impl_->Profile()) == Family::NT;
    std::unique_ptr<Object> o;
    // Stands for names that no branch below takes, such as a driver name on an NT profile.
    std::uint32_t err = ERROR_FILE_NOT_FOUND;
    // The family decides which devices exist: VxDs on Windows 9x, raw drives on NT.
    if (rest == "vwin32" && !nt) {
        o = std::make_unique<Object>();
        o->kind = Kind::Vwin32;
        err = 0;
    } else if ((rest == "jtvxd.vxd" || rest == "jtvxd") && !nt) {
        o = std::make_unique<Object>();
        o->kind = Kind::Jtvxd;
        err = 0;
    } else if (nt) {
        err = impl_->OpenNt(rest, &o);
    }
    if (err != 0 || !o) {
        tLastError = err ? err : ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    tLastError = 0;
    return impl_->Add(std::move(o));
}

bool EmulatedDisks::CloseHandle(HANDLE handle) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == impl_->handles.end()) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    Object& o = *it->second;
    if (o.kind == Kind::Volume) {
        auto st = impl_->letters.find(o.letter);
        // The lock belongs to the object: it goes with the last handle of it.
        if (st != impl_->letters.end() && it->second.use_count() == 1 &&
            st->second.ntLocker == reinterpret_cast<std::uintptr_t>(&o)) {
            st->second.ntLocker = 0;
            impl_->ReleaseIfFree(st->second);
        }
    }
    // Noted before the erase, which may destroy the object that o refers to.
    bool driver = o.kind == Kind::Jtvxd;
    impl_->handles.erase(it);
    // The driver's disks stay open while a handle of it is open.
    if (driver) {
        bool more = false;
        // Objects are looked through, not counted separately, so duplicated driver handles keep
        // the disks open as well.
        for (const auto& h : impl_->handles)
            more = more || h.second->kind == Kind::Jtvxd;
        if (!more)
            impl_->driverMedia.clear();
    }
    return true;
}

bool EmulatedDisks::DuplicateHandle(HANDLE source, HANDLE* target) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    auto it = impl_->handles.find(reinterpret_cast<std::uintptr_t>(source));
    if (it == impl_->handles.end() || target == nullptr) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    std::uintptr_t id = impl_->nextHandle++;
    // Copies the shared pointer, so both handles have one position and one lock. The raised use
    // count is what makes CloseHandle keep the lock until the last handle goes.
    impl_->handles[id] = it->second;
    *target = reinterpret_cast<HANDLE>(id);
    tLastError = 0;
    return true;
}

bool EmulatedDisks::DeviceIoControl(HANDLE handle, std::uint32_t code, void* in,
                                    std::uint32_t inSize, void* out, std::uint32_t outSize,
                                    std::uint32_t* returned) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // Zeroed before the first test, so every failure leaves 0 there.
    if (returned)
        *returned = 0;
    Object* o = impl_->Find(handle);
    if (o == nullptr) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    switch (o->kind) {
    case Kind::Jtvxd:
        // The driver answers in the input buffer; out is not used, and the returned count stays 0.
        return impl_->Jtvxd(code, in, inSize);
    case Kind::Vwin32: {
        if (in == nullptr || inSize < sizeof(DIOC_REGISTERS) ||
            (code != VWIN32_DIOC_DOS_IOCTL && code != VWIN32_DIOC_DOS_INT13)) {
            tLastError = ERROR_INVALID_PARAMETER;
            return false;
        }
        DIOC_REGISTERS r;
        std::memcpy(&r, in, sizeof(r));
        if (code == VWIN32_DIOC_DOS_IOCTL)
            impl_->DosIoctl(r);
        else
            impl_->Int13(r);
        // The registers go back where they came from, and also to a separate output buffer if it
        // is large enough. True means that the call was delivered: whether it worked is told by
        // the carry flag in the registers.
        std::memcpy(in, &r, sizeof(r));
        if (out != nullptr && out != in && outSize >= sizeof(r))
            std::memcpy(out, &r, sizeof(r));
        if (returned)
            *returned = sizeof(r);
        return true;
    }
    case Kind::Drive:
    case Kind::Volume: {
        std::uint64_t info = 0;
        std::uint32_t err = impl_->NtRequest(*o, code, out, outSize, &info);
        if (returned)
            *returned = static_cast<std::uint32_t>(info);
        if (err != 0) {
            tLastError = err;
            return false;
        }
        // Success leaves the last error as it was, so it has a meaning only after a false result.
        return true;
    }
    case Kind::Link:
        break;
    }
    tLastError = ERROR_INVALID_FUNCTION;
    return false;
}

bool EmulatedDisks::SetFilePointerEx(HANDLE handle, std::int64_t distance,
                                     std::int64_t* newPosition, std::uint32_t method) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Object* o = impl_->Find(handle);
    if (o == nullptr || (o->kind != Kind::Drive && o->kind != Kind::Volume)) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    // An unknown method gives -1, which the test for a negative base then refuses.
    std::int64_t base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? o->position
                        : method == FILE_END     ? static_cast<std::int64_t>(o->length)
                                                 : -1;
    // Refuses a result before the start or beyond the 64-bit range. A result past the end of the
    // device is accepted.
    if (base < 0 || (distance < 0 && -distance > base) ||
        (distance > 0 && distance > INT64_MAX - base)) {
        tLastError = ERROR_INVALID_PARAMETER;
        return false;
    }
    o->position = base + distance;
    if (newPosition)
        *newPosition = o->position;
    return true;
}

bool EmulatedDisks::ReadFile(HANDLE handle, void* buffer, std::uint32_t bytes,
                             std::uint32_t* done) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Object* o = impl_->Find(handle);
    if (o == nullptr) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    // The null stands for the unused write source. Transfer has already set *done to 0 when it
    // fails.
    std::uint32_t err = impl_->Transfer(*o, buffer, nullptr, bytes, done, false);
    if (err != 0) {
        tLastError = err;
        return false;
    }
    return true;
}

bool EmulatedDisks::WriteFile(HANDLE handle, const void* buffer, std::uint32_t bytes,
                              std::uint32_t* done) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Object* o = impl_->Find(handle);
    if (o == nullptr) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    std::uint32_t err = impl_->Transfer(*o, nullptr, buffer, bytes, done, true);
    if (err != 0) {
        tLastError = err;
        return false;
    }
    return true;
}

NTSTATUS EmulatedDisks::ZwDeviceIoControlFile(HANDLE handle, std::uint32_t code, void*,
                                              std::uint32_t, void* out, std::uint32_t outSize,
                                              std::uint64_t* information) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    std::uint64_t info = 0;
    Object* o = impl_->Find(handle);
    // Kept when the handle is unknown. Results come back as a status alone, so this call leaves
    // the last error untouched.
    NTSTATUS status = STATUS_INVALID_HANDLE;
    if (o != nullptr)
        status = StatusFromWin32(impl_->NtRequest(*o, code, out, outSize, &info));
    if (information)
        *information = info;
    return status;
}

NTSTATUS EmulatedDisks::ZwOpenSymbolicLinkObject(HANDLE* link, std::uint32_t,
                                                 std::u16string_view name) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    if (link == nullptr)
        return STATUS_INVALID_PARAMETER;
    *link = nullptr;
    std::u16string key = Lower16(name);
    // Called for its effect: it brings lowered up to date with the profile before the lookup.
    impl_->Links();
    auto it = impl_->lowered.find(key);
    if (it == impl_->lowered.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    auto o = std::make_unique<Object>();
    o->kind = Kind::Link;
    // The object has its own copy of the target, so an open link keeps its answer when the map is
    // rebuilt.
    o->target = it->second;
    *link = impl_->Add(std::move(o));
    return STATUS_SUCCESS;
}

NTSTATUS EmulatedDisks::ZwQuerySymbolicLinkObject(HANDLE link, char16_t* buffer,
                                                  std::uint32_t maxBytes, std::uint32_t* length) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Object* o = impl_->Find(link);
    if (o == nullptr || o->kind != Kind::Link)
        return STATUS_INVALID_HANDLE;
    // Counts bytes without a terminator, and none is written: "\Device\Floppy0" has 15 characters
    // and needs 30. The length is reported even if the buffer is too small, so a caller can ask
    // for it first.
    std::uint32_t need = static_cast<std::uint32_t>(o->target.size() * sizeof(char16_t));
    if (length)
        *length = need;
    if (buffer == nullptr || maxBytes < need)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, o->target.data(), need);
    return STATUS_SUCCESS;
}

NTSTATUS EmulatedDisks::ZwClose(HANDLE handle) {
    // CloseHandle takes the mutex itself; on failure it also sets the last error.
    return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

std::uint32_t EmulatedDisks::QueryDosDeviceA(const char* name, char* target, std::uint32_t max) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    char letter = LetterOf(name);
    // The letter is tested first, so a null or empty name is not looked into further. Only the
    // exact form "X:" is accepted, without a path behind it.
    if (letter == 0 || name[1] != ':' || name[2] != '\0') {
        tLastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    const auto& links = impl_->Links();
    auto it = links.find(u"\\??\\" + Widen(std::string(1, letter)) + u":");
    if (it == links.end()) {
        tLastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The answer is a list of strings, so the text is followed by its own terminator and by one
    // that ends the list. A target of 15 characters gives 17, which is also the return value.
    std::uint32_t need = static_cast<std::uint32_t>(it->second.size() + 2);
    if (target == nullptr || max < need) {
        tLastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // Each character fits in one byte, because the targets are built from ASCII text and from
    // bytes widened by Widen.
    for (std::size_t i = 0; i < it->second.size(); ++i)
        target[i] = static_cast<char>(it->second[i]);
    target[need - 2] = '\0';
    target[need - 1] = '\0';
    return need;
}

std::uint32_t EmulatedDisks::GetDriveTypeA(const char* root) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    char letter = LetterOf(root);
    if (letter == 0)
        return DRIVE_NO_ROOT_DIR;
    const MachineProfile& p = impl_->Profile();
    // The profile's entry for the letter decides first, and a floppy unit counts only where there
    // is none. Target ranks them the other way round for a folder on A: or B:.
    if (const DriveSpec* d = p.Drive(letter)) {
        switch (d->type) {
        case DriveKind::Fixed:
            return DRIVE_FIXED;
        case DriveKind::Removable:
            return DRIVE_REMOVABLE;
        case DriveKind::Cdrom:
            return DRIVE_CDROM;
        case DriveKind::Network:
            return DRIVE_REMOTE;
        case DriveKind::Ramdisk:
            return DRIVE_RAMDISK;
        }
    }
    if ((letter == 'A' || letter == 'B') && p.floppies[letter - 'A'])
        return DRIVE_REMOVABLE;
    return DRIVE_NO_ROOT_DIR;
}

std::map<std::u16string, std::u16string> EmulatedDisks::SymbolicLinks() {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    // Returned as a copy, since the next call may rebuild the map that Links refers to.
    return impl_->Links();
}

std::optional<EmulatedDisks::HandleDescription> EmulatedDisks::Describe(HANDLE handle) {
    std::lock_guard<std::recursive_mutex> guard(impl_->mutex);
    Object* o = impl_->Find(handle);
    if (o == nullptr)
        return std::nullopt;
    // The fields are copied as they stand: letter is 0 for anything but a volume, and disk stays 0
    // where no disk number applies.
    HandleDescription d;
    d.drive = o->kind == Kind::Drive;
    d.volume = o->kind == Kind::Volume;
    d.disk = o->disk;
    d.letter = o->letter;
    d.position = o->position;
    return d;
}

namespace {
// Guards the slot that holds the process's DiskApi, not the calls made on it.
std::mutex gDisksMutex;
std::unique_ptr<DiskApi>& DisksSlot() {
    static std::unique_ptr<DiskApi> slot;
    return slot;
}
} // namespace

DiskApi& Disks() {
    std::lock_guard<std::mutex> guard(gDisksMutex);
    auto& slot = DisksSlot();
    // Created on first use over the host's media, unless SetDisks has put something there before.
    if (!slot)
        slot = std::make_unique<EmulatedDisks>(std::make_shared<HostMediaSource>());
    return *slot;
}

std::unique_ptr<DiskApi> SetDisks(std::unique_ptr<DiskApi> disks) {
    std::lock_guard<std::mutex> guard(gDisksMutex);
    // Ownership of the old object goes to the caller, and references obtained from Disks hold only
    // as long as it lives. After setting null, the next call of Disks makes a new default.
    auto previous = std::move(DisksSlot());
    DisksSlot() = std::move(disks);
    return previous;
}

} // namespace platform

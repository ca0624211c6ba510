/*
 * Emulates disks and floppies held in memory as sparse maps of sectors, with faults that a test
 * can script. The constructor hands the base emulation a media source, and the media objects
 * opened from it share each disk's state with the double, so a fault set later also reaches media
 * already open. A device call is logged first, then checked against the scripted call failures,
 * and then goes on to the emulation, where media faults act. The helpers that set and read
 * contents go straight to the sector store and so pass by faults, write counts and journals.
 */
#include "platform/DiskDouble.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace platform {

namespace {

// The unit of storage, bad sectors and logged positions, whatever sector size a disk reports: 100
// sectors are 51200 bytes even on a disk that reports 2048.
constexpr std::uint64_t kSector = 512;

// State of one disk or floppy, shared by the source and the media opened on it.
struct MemoryDisk {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 512;
    bool writable = true;
    bool notReady = false;
    bool present = true;
    bool blockDevice = false;
    std::map<std::uint64_t, std::array<std::uint8_t, kSector>> data; // unwritten: zeros
    std::set<std::uint64_t> bad;
    std::set<std::uint64_t> inUse; // start sectors of volumes held by someone else
    std::uint32_t rereads = 0;
    std::uint64_t changes = 0;
    // Advances only while faultAt is not 0.
    std::uint64_t writesSeen = 0; // since the fault was set
    std::uint64_t writesDone = 0;
    // Number, from 1, of the write that meets the fault; 0 means no fault is set.
    std::uint64_t faultAt = 0;
    DiskDouble::WriteFault fault = DiskDouble::WriteFault::Fail;
    // Once set, writes are answered as done but dropped, while reads still give the old contents.
    bool stopped = false;
    unsigned index = 0;
    std::shared_ptr<std::vector<DiskDouble::JournalEntry>> journal;
    bool failing = false;
    // Not owned: the vector must live until logging is stopped with null.
    std::vector<DiskDouble::LoggedWrite>* log = nullptr;

    // The set is ordered, so the first bad sector at or after the start decides. With sector 100
    // bad, 1024 bytes at offset 50688 cover sectors 99 and 100; the search from 99 finds 100,
    // which is not past the last one, so the range is hit.
    bool Touches(std::uint64_t offset, std::uint64_t bytes) const {
        // An empty range has no last byte: at offset 0 the subtraction below would wrap to a huge
        // number and hit any bad sector.
        if (bad.empty() || bytes == 0)
            return false;
        auto it = bad.lower_bound(offset / kSector);
        return it != bad.end() && *it <= (offset + bytes - 1) / kSector;
    }

    // Copies towards the disk when `in` is given, otherwise out of it; the unused pointer may be
    // null. Ranges and faults are not checked here.
    void Copy(std::uint64_t offset, std::uint8_t* out, const std::uint8_t* in, std::uint64_t n) {
        while (n > 0) {
            std::uint64_t s = offset / kSector, at = offset % kSector;
            // Cuts the range at sector borders. 1000 bytes at offset 700 become 324 in sector 1
            // (from byte 188), 512 in sector 2 and 164 in sector 3.
            std::uint64_t piece = std::min(n, kSector - at);
            if (in != nullptr) {
                // Counts sector pieces, not calls; StateKey is built from it, so even rewriting
                // the same bytes gives a new key.
                ++changes;
                // Indexing creates a missing sector filled with zeros, so the bytes around a
                // partial write read as zeros.
                std::memcpy(data[s].data() + at, in, piece);
                in += piece;
            } else {
                // Looks up with find, since indexing would add an entry for each unwritten sector
                // read.
                auto it = data.find(s);
                if (it == data.end())
                    std::memset(out, 0, piece);
                else
                    std::memcpy(out, it->second.data() + at, piece);
                out += piece;
            }
            offset += piece;
            n -= piece;
        }
    }
};

class MemoryMedia : public DiskMedia {
public:
    explicit MemoryMedia(std::shared_ptr<MemoryDisk> disk) : d_(std::move(disk)) {}
    std::uint64_t Size() const override { return d_->sectors * kSector; }
    std::uint32_t SectorSize() const override { return d_->sectorSize; }
    bool Writable() const override { return d_->writable; }
    bool IsBlockDevice() const override { return d_->blockDevice; }
    int Read(std::uint64_t offset, void* buffer, std::size_t bytes) override {
        // Open refuses such a disk too; this test serves media opened before the disk became not
        // ready.
        if (d_->notReady)
            return ENOMEDIUM;
        // Subtracting from the size, once offset is known to be within it, avoids the overflow
        // that offset + bytes could have.
        if (offset > Size() || bytes > Size() - offset)
            return ENXIO;
        if (d_->Touches(offset, bytes))
            return EIO;
        d_->Copy(offset, static_cast<std::uint8_t*>(buffer), nullptr, bytes);
        return 0;
    }
    // The refusals come before the fault counter, so a write they turn away does not use up a
    // number of the scripted fault.
    int Write(std::uint64_t offset, const void* buffer, std::size_t bytes) override {
        if (d_->notReady)
            return ENOMEDIUM;
        if (!d_->writable)
            return EROFS;
        if (offset > Size() || bytes > Size() - offset)
            return ENXIO;
        if (d_->Touches(offset, bytes))
            return EIO;
        if (d_->failing)
            return EIO;
        // Equality makes the fault fire once, which is why Fail lets later writes through; the
        // lasting faults set a flag here instead.
        if (d_->faultAt != 0 && ++d_->writesSeen == d_->faultAt) {
            switch (d_->fault) {
            case DiskDouble::WriteFault::Fail:
                return EIO;
            case DiskDouble::WriteFault::FailOnward:
                d_->failing = true;
                return EIO;
            case DiskDouble::WriteFault::Torn: {
                // Whole sectors where there are several: 8 sectors give 4, and 3 give 1. A single
                // sector of 512 bytes gives its first 256.
                const std::uint64_t half =
                    bytes > kSector ? bytes / kSector / 2 * kSector : bytes / 2;
                d_->Copy(offset, nullptr, static_cast<const std::uint8_t*>(buffer), half);
                d_->stopped = true;
                return 0;
            }
            // Leaves the switch rather than returning, so the test below drops this write along
            // with the later ones.
            case DiskDouble::WriteFault::Stop:
                d_->stopped = true;
                break;
            }
        }
        if (d_->stopped)
            return 0;
        d_->Copy(offset, nullptr, static_cast<const std::uint8_t*>(buffer), bytes);
        ++d_->writesDone;
        if (d_->journal) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            // The journal is shared by several disks, so the entry carries the disk's index. The
            // bytes are copied because the buffer belongs to the caller.
            d_->journal->push_back({d_->index, offset, std::vector<std::uint8_t>(b, b + bytes)});
        }
        if (d_->log != nullptr) {
            const auto* p = static_cast<const std::uint8_t*>(buffer);
            d_->log->push_back({offset, std::vector<std::uint8_t>(p, p + bytes)});
        }
        return 0;
    }
    std::optional<MediaGeometry> DeviceGeometry() override { return std::nullopt; }
    int RereadPartitionTable() override {
        ++d_->rereads;
        return 0;
    }
    std::unique_ptr<MediaLock> LockVolume(std::uint64_t startSector, int* error) override {
        // Volumes are known by start sector alone. A granted lock records nothing, so two locks on
        // one volume do not refuse each other.
        if (d_->inUse.count(startSector)) {
            *error = EBUSY;
            return nullptr;
        }
        *error = 0;
        return std::make_unique<MediaLock>();
    }

private:
    std::shared_ptr<MemoryDisk> d_;
};

} // namespace

class MemoryMediaSource : public MediaSource {
public:
    // Starts the profile with no disks, so that its list and `disks` grow together and an index
    // means the same disk in both.
    MemoryMediaSource() { profile.disks.clear(); }
    const MachineProfile& Profile() const override { return profile; }
    std::unique_ptr<DiskMedia> OpenDisk(unsigned index, int* error) override {
        if (index >= disks.size()) {
            *error = ENODEV;
            return nullptr;
        }
        return Open(disks[index], error);
    }
    std::unique_ptr<DiskMedia> OpenFloppy(unsigned unit, int* error) override {
        if (unit >= floppies.size() || !floppies[unit]) {
            *error = ENODEV;
            return nullptr;
        }
        return Open(floppies[unit], error);
    }

    // Joins one part for each hard disk: 3 changes on the first and a second one untouched but not
    // ready give "3;0n;". Adding a disk changes the key as well.
    std::string StateKey() override {
        std::string key;
        for (const auto& d : disks)
            key += std::to_string(d->changes) + (d->notReady ? "n;" : ";");
        return key;
    }

    MachineProfile profile;
    std::vector<std::shared_ptr<MemoryDisk>> disks;
    std::array<std::shared_ptr<MemoryDisk>, 2> floppies;

private:
    static std::unique_ptr<DiskMedia> Open(const std::shared_ptr<MemoryDisk>& d, int* error) {
        *error = 0;
        // Tested first, so a medium both absent and not ready answers ENOENT.
        if (!d->present) {
            *error = ENOENT;
            return nullptr;
        }
        if (d->notReady) {
            *error = ENOMEDIUM;
            return nullptr;
        }
        return std::make_unique<MemoryMedia>(d);
    }
};

DiskDouble::DiskDouble() : EmulatedDisks(std::make_shared<MemoryMediaSource>()) {}
DiskDouble::~DiskDouble() = default;

MemoryMediaSource& DiskDouble::memory() {
    // The cast relies on the constructor, which passes a MemoryMediaSource as the source.
    return static_cast<MemoryMediaSource&>(source());
}

unsigned DiskDouble::AddDisk(std::uint64_t sectors, DiskOptions options) {
    auto& m = memory();
    auto d = std::make_shared<MemoryDisk>();
    d->sectors = sectors;
    d->sectorSize = options.sectorSize;
    d->writable = options.writable;
    d->notReady = options.notReady;
    d->blockDevice = options.blockDevice;
    unsigned index = static_cast<unsigned>(m.disks.size());
    d->index = index;
    // The disk and its profile entry must be added together, since both are found by the index
    // returned.
    m.disks.push_back(d);
    DiskSpec spec;
    spec.path = "memory:disk" + std::to_string(index);
    spec.writable = options.writable;
    spec.heads = options.heads;
    spec.sectors = options.sectorsPerTrack;
    spec.removable = options.removable;
    spec.cdrom = options.cdrom;
    m.profile.disks.push_back(spec);
    return index;
}

void DiskDouble::SetFloppy(unsigned unit, std::uint64_t sectors, bool writeProtected,
                           bool present) {
    auto& m = memory();
    if (unit > 1)
        return;
    auto d = std::make_shared<MemoryDisk>();
    d->sectors = sectors;
    d->writable = !writeProtected;
    d->present = present;
    // Puts a new, blank disk in the unit; media still open on the former floppy keep that one
    // alive and go on using it.
    m.floppies[unit] = d;
    FloppySpec spec;
    spec.path = "memory:floppy" + std::to_string(unit);
    spec.writable = !writeProtected;
    m.profile.floppies[unit] = spec;
}

void DiskDouble::AddDrive(char letter, DriveKind type, std::optional<unsigned> disk,
                          std::uint64_t startSector) {
    DriveSpec d;
    // Letters are stored in upper case, so 'c' and 'C' name the same drive and a later call
    // replaces the earlier one.
    d.letter = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    d.type = type;
    if (disk)
        d.partition = DrivePartition{*disk, startSector};
    memory().profile.drives[d.letter] = d;
}

void DiskDouble::SetFamily(Family family, const std::string& version) {
    memory().profile.family = family;
    memory().profile.version = version;
}

void DiskDouble::WriteSectors(unsigned disk, std::uint64_t sector, const void* data,
                              std::uint64_t count) {
    // Works on write-protected, bad or not-ready disks too, and still counts as a change of
    // contents. An unknown disk index throws std::out_of_range.
    memory().disks.at(disk)->Copy(sector * kSector, nullptr, static_cast<const std::uint8_t*>(data),
                                  count * kSector);
}

void DiskDouble::ReadSectors(unsigned disk, std::uint64_t sector, void* data,
                             std::uint64_t count) const {
    // The cast is needed because memory() is not const; a copy outwards leaves the disk unchanged.
    auto& m = const_cast<DiskDouble*>(this)->memory();
    m.disks.at(disk)->Copy(sector * kSector, static_cast<std::uint8_t*>(data), nullptr,
                           count * kSector);
}

void DiskDouble::WriteFloppy(unsigned unit, std::uint64_t sector, const void* data,
                             std::uint64_t count) {
    // SetFloppy must have filled the unit first, as an empty one holds a null pointer.
    memory().floppies.at(unit)->Copy(sector * kSector, nullptr,
                                     static_cast<const std::uint8_t*>(data), count * kSector);
}

void DiskDouble::ReadFloppy(unsigned unit, std::uint64_t sector, void* data,
                            std::uint64_t count) const {
    auto& m = const_cast<DiskDouble*>(this)->memory();
    m.floppies.at(unit)->Copy(sector * kSector, static_cast<std::uint8_t*>(data), nullptr,
                              count * kSector);
}

void DiskDouble::SetBadSector(unsigned disk, std::uint64_t sector) {
    memory().disks.at(disk)->bad.insert(sector);
}

void DiskDouble::SetWriteProtected(unsigned disk, bool on) {
    // The disk's flag makes media writes fail with EROFS, and the profile's is the one the
    // emulation can see; they must agree.
    memory().disks.at(disk)->writable = !on;
    memory().profile.disks.at(disk).writable = !on;
}

void DiskDouble::SetNotReady(unsigned disk, bool on) {
    memory().disks.at(disk)->notReady = on;
}

void DiskDouble::SetVolumeInUse(unsigned disk, std::uint64_t startSector, bool inUse) {
    auto& set = memory().disks.at(disk)->inUse;
    if (inUse)
        set.insert(startSector);
    else
        set.erase(startSector);
}

std::uint32_t DiskDouble::RereadCount(unsigned disk) const {
    return const_cast<DiskDouble*>(this)->memory().disks.at(disk)->rereads;
}

void DiskDouble::SetWriteFault(unsigned disk, std::uint64_t nth, WriteFault fault) {
    auto& d = *memory().disks.at(disk);
    d.faultAt = nth;
    // Restarts the numbering and clears both lasting states, so setting nth 0 also brings a
    // stopped or failing disk back to normal.
    d.writesSeen = 0;
    d.fault = fault;
    d.stopped = false;
    d.failing = false;
}

void DiskDouble::LogWrites(unsigned disk, std::vector<LoggedWrite>* log) {
    memory().disks.at(disk)->log = log;
}

void DiskDouble::SetJournal(std::shared_ptr<std::vector<JournalEntry>> journal) {
    for (const auto& d : memory().disks)
        d->journal = journal;
}

std::uint64_t DiskDouble::WriteCount(unsigned disk) const {
    return const_cast<DiskDouble*>(this)->memory().disks.at(disk)->writesDone;
}

void DiskDouble::FailCall(std::uint32_t code, unsigned nth, std::uint32_t error) {
    // Replaces an earlier failure scripted for the same code. With nth 2, the first call from here
    // passes, the second fails and the third passes.
    failures_[code] = {nth, error};
    callCounts_[code] = 0;
}

std::size_t DiskDouble::CountCalls(std::uint32_t code) const {
    std::size_t n = 0;
    for (const auto& c : calls_)
        n += c.code == code;
    return n;
}

// Counts the call even when no failure is scripted, so it must run exactly once for each device
// call.
bool DiskDouble::ScriptedFailure(std::uint32_t code) {
    unsigned count = ++callCounts_[code];
    auto it = failures_.find(code);
    if (it == failures_.end() || (it->second.first != 0 && it->second.first != count))
        return false;
    // Set before returning, because the callers report failure without setting an error, and the
    // Zw call derives its status from this one.
    SetLastError(it->second.second);
    return true;
}

// Runs before the outcome is known, so failed calls are logged too. The code decides how the input
// is read; a missing or short buffer leaves the fields at 0.
void DiskDouble::Log(HANDLE handle, std::uint32_t code, const void* in, std::uint32_t inSize) {
    Call c;
    c.code = code;
    switch (code) {
    case JTVXD_CODE_BIOS_DRIVE_PARAMS:
    case JTVXD_CODE_DRIVE_PARAMS:
    case JTVXD_CODE_DRIVE_FLAGS:
    case JTVXD_CODE_DRIVER_WORD:
    case JTVXD_CODE_SYSTEM_RECORDS:
        // These records all begin with the 32-bit drive number, so four bytes are enough.
        if (in && inSize >= 4)
            std::memcpy(&c.drive, in, 4);
        break;
    case JTVXD_CODE_BIOS_READ:
    case JTVXD_CODE_BIOS_WRITE:
    case JTVXD_CODE_READ:
    case JTVXD_CODE_WRITE:
        if (in && inSize >= sizeof(JTVXD_IO)) {
            const auto* r = static_cast<const JTVXD_IO*>(in);
            c.drive = r->drive;
            // Widened before the shift so the high half is kept: high 1 and low 5 give sector
            // 4294967301.
            c.sector = std::uint64_t{r->sectorHigh} << 32 | r->sectorLow;
            c.count = r->count;
        }
        break;
    case VWIN32_DIOC_DOS_INT13:
    case VWIN32_DIOC_DOS_IOCTL:
        if (in && inSize >= sizeof(DIOC_REGISTERS)) {
            const auto* r = static_cast<const DIOC_REGISTERS*>(in);
            if (code == VWIN32_DIOC_DOS_INT13) {
                // EAX 0x0201 gives function 2 and count 1. The sector field takes CX as it stands,
                // cylinder bits included, not a linear sector number.
                c.function = (r->reg_EAX >> 8) & 0xFF;
                c.count = r->reg_EAX & 0xFF;
                c.drive = r->reg_EDX & 0xFF;
                c.sector = r->reg_ECX & 0xFFFF;
            } else {
                c.function = r->reg_ECX & 0xFFFF;
                c.drive = r->reg_EBX & 0xFF;
            }
        }
        break;
    default:
        // Other requests are logged by what the handle stands for: a volume gives its letter's
        // character code ('C' is 67), a disk its number. An unknown handle leaves 0.
        if (auto d = Describe(handle))
            c.drive = d->volume ? static_cast<std::uint32_t>(d->letter) : d->disk;
        break;
    }
    calls_.push_back(c);
}

// Must run before the transfer, which moves the position. At position 51200, 1536 bytes are logged
// as sector 100, count 3; part sectors are rounded down.
void DiskDouble::LogFile(HANDLE handle, std::uint32_t code, std::uint32_t bytes) {
    Call c;
    c.code = code;
    if (auto d = Describe(handle)) {
        c.drive = d->volume ? static_cast<std::uint32_t>(d->letter) : d->disk;
        c.sector = static_cast<std::uint64_t>(d->position) / kSector;
    }
    c.count = bytes / kSector;
    calls_.push_back(c);
}

bool DiskDouble::DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize, std::uint32_t* returned) {
    Log(handle, code, in, inSize);
    if (ScriptedFailure(code)) {
        if (returned)
            *returned = 0;
        return false;
    }
    // Answers without reaching the emulation, so the media stay untouched. A bad handle or short
    // block falls through to the emulation's own answer.
    if (code == VWIN32_DIOC_DOS_INT13 && int13Status_ != 0 && in &&
        inSize >= sizeof(DIOC_REGISTERS) && Describe(handle)) {
        auto* r = static_cast<DIOC_REGISTERS*>(in);
        r->reg_Flags |= CARRY_FLAG;
        // The status goes in AH and the rest of EAX becomes 0: status 0x10 gives 0x1000. The call
        // itself returns true, as the carry flag tells of the BIOS error.
        r->reg_EAX = std::uintptr_t{int13Status_} << 8;
        if (returned)
            *returned = sizeof(DIOC_REGISTERS);
        return true;
    }
    bool ok = EmulatedDisks::DeviceIoControl(handle, code, in, inSize, out, outSize, returned);
    // Overrides the answer only after the emulation has succeeded, so a failed request stays
    // failed. Drives with no word set keep the emulation's value.
    if (ok && code == JTVXD_CODE_DRIVER_WORD) {
        auto* r = static_cast<JTVXD_DRIVE_INFO*>(in);
        auto it = driverWords_.find(r->drive);
        if (it != driverWords_.end())
            r->value = it->second;
    }
    return ok;
}

NTSTATUS DiskDouble::ZwDeviceIoControlFile(HANDLE handle, std::uint32_t code, void* in,
                                           std::uint32_t inSize, void* out, std::uint32_t outSize,
                                           std::uint64_t* information) {
    Log(handle, code, in, inSize);
    if (ScriptedFailure(code)) {
        if (information)
            *information = 0;
        // The scripted Win32 error has just been stored as the last error. Not ready keeps its own
        // status; others, such as the default ERROR_CRC, become a general device error.
        return GetLastError() == ERROR_NOT_READY ? STATUS_DEVICE_NOT_READY : STATUS_IO_DEVICE_ERROR;
    }
    return EmulatedDisks::ZwDeviceIoControlFile(handle, code, in, inSize, out, outSize,
                                                information);
}

bool DiskDouble::ReadFile(HANDLE handle, void* buffer, std::uint32_t bytes, std::uint32_t* done) {
    LogFile(handle, READ_FILE, bytes);
    // A scripted failure leaves the buffer and the file position alone, as the emulation is not
    // called.
    if (ScriptedFailure(READ_FILE)) {
        if (done)
            *done = 0;
        return false;
    }
    return EmulatedDisks::ReadFile(handle, buffer, bytes, done);
}

bool DiskDouble::WriteFile(HANDLE handle, const void* buffer, std::uint32_t bytes,
                           std::uint32_t* done) {
    LogFile(handle, WRITE_FILE, bytes);
    // Fails before the media are reached, so this write does not advance the count of
    // SetWriteFault.
    if (ScriptedFailure(WRITE_FILE)) {
        if (done)
            *done = 0;
        return false;
    }
    return EmulatedDisks::WriteFile(handle, buffer, bytes, done);
}

} // namespace platform

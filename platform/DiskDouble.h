#pragma once
// The scripted test double of the disk interfaces: the same emulation as the host's
// (EmulatedDisks) over disks and floppies held in memory, with faults to script and a log of
// the calls made.
//
//   auto owned = std::make_unique<platform::DiskDouble>();
//   platform::DiskDouble& disks = *owned;
//   unsigned d = disks.AddDisk(2 * 1024 * 1024);        // [disk0] of 1 GiB, 255/63
//   disks.AddDrive('C', platform::DriveKind::Fixed, d, 63);
//   disks.SetBadSector(d, 100);
//   platform::ScopedDisks use(std::move(owned));          // platform::Disks() is now the double
//   ... code under test ...
//   EXPECT_EQ(disks.CountCalls(platform::JTVXD_CODE_READ), 3u);
//
// Media faults act on every interface (a bad sector fails the JTVxD read, INT 13h and
// ReadFile that touch it); call faults act on the DeviceIoControl code they name.

#include "platform/EmulatedDisks.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MemoryMediaSource;

class DiskDouble : public EmulatedDisks {
public:
    struct DiskOptions {
        unsigned heads = 255;
        unsigned sectorsPerTrack = 63;
        bool removable = false;
        bool cdrom = false;
        bool writable = true;
        bool notReady = false;    // removable without media: opens, cannot be read
        bool blockDevice = false; // behaves as a block device (sector size, rereads)
        std::uint32_t sectorSize = 512;
    };

    // One logged call.
    struct Call {
        std::uint32_t code = 0;  // the DeviceIoControl or Zw code (4 INT 13h, 1 INT 21h)
        std::uint32_t drive = 0; // drive index, BIOS drive or disk number as the call has it
        std::uint64_t sector = 0;
        std::uint32_t count = 0;
        std::uint32_t function = 0; // INT 13h AH or INT 21h CX
    };

    DiskDouble();
    ~DiskDouble() override;

    // Disks are [disk0], [disk1]... in the order added; returns the index.
    unsigned AddDisk(std::uint64_t sectors, DiskOptions options);
    unsigned AddDisk(std::uint64_t sectors) { return AddDisk(sectors, DiskOptions{}); }
    // A floppy in unit 0 or 1 (2880 sectors: 1.44 MB).
    void SetFloppy(unsigned unit, std::uint64_t sectors = 2880, bool writeProtected = false,
                   bool present = true);
    // A drive letter; with a disk, the partition starting at startSector of it.
    void AddDrive(char letter, DriveKind type, std::optional<unsigned> disk = std::nullopt,
                  std::uint64_t startSector = 0);
    void SetFamily(Family family, const std::string& version = "");

    // Contents. Unwritten sectors read as zeros.
    void WriteSectors(unsigned disk, std::uint64_t sector, const void* data, std::uint64_t count);
    void ReadSectors(unsigned disk, std::uint64_t sector, void* data, std::uint64_t count) const;
    void WriteFloppy(unsigned unit, std::uint64_t sector, const void* data, std::uint64_t count);
    void ReadFloppy(unsigned unit, std::uint64_t sector, void* data, std::uint64_t count) const;

    // Media faults.
    void SetBadSector(unsigned disk, std::uint64_t sector);
    void SetWriteProtected(unsigned disk, bool on);
    void SetNotReady(unsigned disk, bool on);
    void SetVolumeInUse(unsigned disk, std::uint64_t startSector, bool inUse);
    std::uint32_t RereadCount(unsigned disk) const; // BLKRRPART / invalidate requests
    // The nth write to the disk's media from now on (from 1, whatever interface made it): Fail
    // answers it with EIO and lets later writes through; Stop loses it and every later write
    // while answering them done, as a power cut would; Torn puts only the first half of it
    // (half of its sectors, or half of a single sector's bytes) and then stops as Stop does;
    // FailOnward answers it and every later write with EIO. nth 0 clears the fault.
    enum class WriteFault { Fail, Stop, Torn, FailOnward };
    void SetWriteFault(unsigned disk, std::uint64_t nth, WriteFault fault);
    // Writes that reached the disk's media (lost and failed ones not counted).
    std::uint64_t WriteCount(unsigned disk) const;
    // Every write that reaches the media of the disks added so far, in order across them, is
    // appended to the journal while one is set (null: none), so that the state a power cut at
    // any write leaves can be rebuilt from one run.
    struct JournalEntry {
        unsigned disk = 0;
        std::uint64_t offset = 0; // bytes
        std::vector<std::uint8_t> bytes;
    };
    void SetJournal(std::shared_ptr<std::vector<JournalEntry>> journal);
    // Every write that reaches the disk's media from now on, in order, appended to `log`
    // (nullptr stops): a run recorded once can be replayed up to any of its writes.
    struct LoggedWrite {
        std::uint64_t offset; // bytes
        std::vector<std::uint8_t> data;
    };
    void LogWrites(unsigned disk, std::vector<LoggedWrite>* log);

    // Call faults: the nth call of code from now on (from 1) fails with the Win32 error;
    // nth 0: every call.
    void FailCall(std::uint32_t code, unsigned nth, std::uint32_t error = ERROR_CRC);
    // INT 13h calls answer this BIOS status with the carry set (0: normal behaviour).
    void SetInt13Status(std::uint8_t status) { int13Status_ = status; }
    void SetDriverVersion(std::uint32_t version) { options().driverVersion = version; }
    void IgnoreDeviceParameterSets(bool on) { options().ignoreDeviceParameterSets = on; }
    // Code 266's driver word for a drive index.
    void SetDriverWord(unsigned disk, std::uint16_t word) { driverWords_[disk] = word; }

    // Codes under which ReadFile and WriteFile on drive and volume handles are logged and
    // can be failed (sector and count from the position and length, in 512-byte sectors).
    static constexpr std::uint32_t READ_FILE = 0xFFFF0001u;
    static constexpr std::uint32_t WRITE_FILE = 0xFFFF0002u;

    const std::vector<Call>& Calls() const { return calls_; }
    std::size_t CountCalls(std::uint32_t code) const;
    void ClearCalls() { calls_.clear(); }

    bool DeviceIoControl(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override;
    NTSTATUS ZwDeviceIoControlFile(HANDLE handle, std::uint32_t code, void* in,
                                   std::uint32_t inSize, void* out, std::uint32_t outSize,
                                   std::uint64_t* information) override;
    bool ReadFile(HANDLE handle, void* buffer, std::uint32_t bytes, std::uint32_t* done) override;
    bool WriteFile(HANDLE handle, const void* buffer, std::uint32_t bytes,
                   std::uint32_t* done) override;

private:
    MemoryMediaSource& memory();
    bool ScriptedFailure(std::uint32_t code);
    void Log(HANDLE handle, std::uint32_t code, const void* in, std::uint32_t inSize);
    void LogFile(HANDLE handle, std::uint32_t code, std::uint32_t bytes);

    std::vector<Call> calls_;
    std::map<std::uint32_t, unsigned> callCounts_;
    std::map<std::uint32_t, std::pair<unsigned, std::uint32_t>> failures_;
    std::map<unsigned, std::uint16_t> driverWords_;
    std::uint8_t int13Status_ = 0;
};

} // namespace platform

#pragma once
// The journal of partition changes that Windows 9x would only notice after a restart. Opposite
// changes cancel out, so a change undone before the engine stops needs no restart.

#include <cstdint>
#include <memory>
#include <string>

enum : std::uint32_t {
    REBOOT_CREATED = 0x1,
    REBOOT_DELETED = 0x2,
    REBOOT_HIDDEN = 0x4,
    REBOOT_UNHIDDEN = 0x8,
    REBOOT_MOVED = 0x10,
    REBOOT_SEGMENT = 0x20,
    REBOOT_UNSAFE = 0x100,
};

// The operating-system flag bits (the DOS versions) under which a first move is journaled.
inline constexpr std::uint32_t kRebootDosFlags = 0x040000FF;

struct REBOOT_ENTRY {
    std::uint32_t kinds = 0;
    std::uint32_t disk = 0;
    std::uint32_t start = 0;
    std::uint32_t firstStart = 0;
    std::uint32_t driveLetter = 0;
    std::uint32_t value = 0;
    std::unique_ptr<REBOOT_ENTRY> next;
};

class REBOOT_MANAGER {
public:
    REBOOT_MANAGER() = default;
    ~REBOOT_MANAGER();
    REBOOT_MANAGER(const REBOOT_MANAGER&) = delete;
    REBOOT_MANAGER& operator=(const REBOOT_MANAGER&) = delete;

    void PartitionCreated(std::uint32_t disk, std::uint32_t start, std::uint32_t value);
    void PartitionDeleted(std::uint32_t disk, std::uint32_t start, std::uint32_t driveLetter,
                          std::uint32_t value);
    void PartitionHidden(std::uint32_t disk, std::uint32_t start, std::uint32_t driveLetter,
                         std::uint32_t value);
    void PartitionUnhidden(std::uint32_t disk, std::uint32_t start, std::uint32_t value);
    void PartitionMoved(std::uint32_t disk, std::uint32_t oldStart, std::uint32_t newStart,
                        std::uint32_t recordNew, std::uint32_t value);
    void PartitionUnsafe(std::uint32_t disk, std::uint32_t start, std::uint32_t value);
    bool IsRebootNeeded() const { return first_ != nullptr; }
    bool IsCreatedOrUnhidden(std::uint32_t disk, std::uint32_t start) const;

    const REBOOT_ENTRY* First() const { return first_.get(); }

    // Set while the program restarts the machine.
    void SetRebooting(bool rebooting) { rebooting_ = rebooting; }
    bool IsRebooting() const { return rebooting_; }
    // One engine message per change of each entry, for a person to read; "" when out of memory.
    // The explorer's build defines it with its own messages (explorer/engine/Reboot.cpp).
    std::string GetSummaryText() const;

private:
    REBOOT_ENTRY* Find(std::uint32_t disk, std::uint32_t start,
                       bool (*match)(const REBOOT_ENTRY&)) const;
    void Remove(REBOOT_ENTRY* entry);
    void Append(std::uint32_t kinds, std::uint32_t disk, std::uint32_t start,
                std::uint32_t firstStart, std::uint32_t driveLetter, std::uint32_t value);

    std::unique_ptr<REBOOT_ENTRY> first_;
    bool rebooting_ = false;
};

// The engine's reboot journal; null outside the engine globals.
extern REBOOT_MANAGER* RebootMgr;

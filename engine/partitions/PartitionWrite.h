#pragma once
// Changes to partition tables in place: one entry's extent, a partition's length together with
// the extended chain, its type, fresh extended boot records, and a queue of sector writes that
// reaches the disk only when every record is ready.

#include <cstdint>
#include <memory>

struct DI;
struct PARTITION_INFO;

// Rewrites the PI's entry to cover newStart up to newEnd (exclusive), then its fields.
std::uint32_t WriteTableEntry(PARTITION_INFO* pi, std::uint32_t newStart, std::uint32_t newEnd);
std::uint32_t ResizePi(PARTITION_INFO* pi, std::uint32_t newLength);
// What ResizePi would refuse (719 past the room it has, 720 off a cylinder boundary, 704/705 a
// logical partition without its link, 4 bad arguments), without writing: 0 when it would go.
std::uint32_t CheckResizePi(PARTITION_INFO* pi, std::uint32_t newLength);
std::uint32_t SetPartitionType(PARTITION_INFO* pi, std::uint8_t type, std::uint8_t kind);
std::uint32_t WriteEpbr(DI* di, std::uint32_t extendedStart, std::uint32_t sector,
                        std::uint32_t logicalStart, std::uint32_t logicalEnd, std::uint8_t bootFlag,
                        std::uint8_t logicalType, std::uint32_t linkStart, std::uint32_t linkEnd,
                        std::uint8_t bootMgrFlag, const char* bootMgrName);
std::uint32_t WriteEpbrForLink(PARTITION_INFO* link, std::uint32_t nextStart,
                               std::uint32_t nextEnd);

// The 16-byte table entry bytes of a CHS address for sector on di (BIOS geometry, capped).
void PackChs(const DI* di, std::uint32_t sector, bool isEnd, bool netware, std::uint8_t out[3]);

struct PendingWrite {
    std::uint32_t sector = 0;
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t count = 0;
    std::unique_ptr<PendingWrite> next;
    PendingWrite* prev = nullptr;
};

class PendingWriteQueue {
public:
    explicit PendingWriteQueue(DI* di) : di_(di) {}
    ~PendingWriteQueue() { Discard(); }
    PendingWriteQueue(const PendingWriteQueue&) = delete;
    PendingWriteQueue& operator=(const PendingWriteQueue&) = delete;

    std::uint32_t Add(std::uint32_t sector, const void* data, std::uint32_t count,
                      std::uint32_t* index);
    std::uint32_t Flush();
    void Discard();
    std::uint32_t Count() const { return count_; }
    DI* Disk() const { return di_; }

private:
    std::unique_ptr<PendingWrite> first_;
    PendingWrite* last_ = nullptr;
    std::uint32_t count_ = 0;
    DI* di_;
};

class PendingWriteOwner {
public:
    explicit PendingWriteOwner(DI* di) : di_(di) {}
    std::uint32_t CreateQueue();
    PendingWriteQueue* Queue() const { return queue_.get(); }

private:
    DI* di_;
    std::unique_ptr<PendingWriteQueue> queue_;
};

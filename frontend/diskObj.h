#pragma once
// A partition of the disk snapshot: disk index and partition entry index, both from 0.

#include <cstdint>

class diskObj {
public:
    diskObj(std::int32_t disk = 0, std::int32_t partition = 0)
        : disk_(disk), partition_(partition) {}
    virtual ~diskObj() = default;

    std::int32_t GetDisk() const { return disk_; }
    void SetDisk(std::int32_t v) { disk_ = v; }
    std::int32_t GetPartition() const { return partition_; }
    void SetPartition(std::int32_t v) { partition_ = v; }

private:
    std::int32_t disk_;
    std::int32_t partition_;
};

#pragma once
// The in-memory run list of a non-resident attribute: doubly linked runs in VCN order, each a
// 32-bit first cluster (0xFFFFFFFE sparse, 0xFFFFFFFF negative: no clusters) and a length. It
// owns its nodes and does no I/O.

#include <cstdint>

struct NTFS_RUN {
    NTFS_RUN* next = nullptr;
    NTFS_RUN* previous = nullptr;
    std::uint32_t lcn = 0;
    std::uint32_t length = 0;

    bool HasClusters() const { return lcn < 0xFFFFFFFEu; }
};

class NtfsRunList {
public:
    NtfsRunList() = default;
    ~NtfsRunList() { Clear(); }
    NtfsRunList(const NtfsRunList&) = delete;
    NtfsRunList& operator=(const NtfsRunList&) = delete;

    // Appends a run: 0, or 3 without memory.
    std::uint32_t Append(std::uint32_t lcn, std::uint32_t length);
    void Clear();
    NTFS_RUN* First() const { return first_; }
    NTFS_RUN* Last() const { return last_; }
    // Clusters covered (the VCN after the last run), in 64 bits.
    std::uint64_t Clusters() const { return clusters_; }

private:
    NTFS_RUN* first_ = nullptr;
    NTFS_RUN* last_ = nullptr;
    std::uint64_t clusters_ = 0;
};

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
    // The cluster after the run (only meaningful for a run with clusters).
    std::uint64_t End() const { return std::uint64_t{lcn} + length; }
};

class NtfsRunList {
public:
    NtfsRunList() = default;
    ~NtfsRunList() { Clear(); }
    NtfsRunList(const NtfsRunList&) = delete;
    NtfsRunList& operator=(const NtfsRunList&) = delete;

    // Appends a run: 0, or 3 without memory.
    std::uint32_t Append(std::uint32_t lcn, std::uint32_t length);
    // A new run before / after `at` (at the end / the start when `at` is null); 0 or 3.
    std::uint32_t InsertBefore(NTFS_RUN* at, std::uint32_t lcn, std::uint32_t length,
                               NTFS_RUN** made = nullptr);
    std::uint32_t InsertAfter(NTFS_RUN* at, std::uint32_t lcn, std::uint32_t length,
                              NTFS_RUN** made = nullptr);
    // Cuts `run` after `offset` clusters (0 < offset < length); the second part follows it.
    std::uint32_t Split(NTFS_RUN* run, std::uint32_t offset, NTFS_RUN** second = nullptr);
    // Unlinks and frees one run.
    void Remove(NTFS_RUN* run);
    // Moves every run of `other` to the end of this list.
    void Take(NtfsRunList& other);
    void Clear();
    NTFS_RUN* First() const { return first_; }
    NTFS_RUN* Last() const { return last_; }
    // Clusters covered (the VCN after the last run), in 64 bits.
    std::uint64_t Clusters() const;

private:
    void Link(NTFS_RUN* run, NTFS_RUN* before);

    NTFS_RUN* first_ = nullptr;
    NTFS_RUN* last_ = nullptr;
};

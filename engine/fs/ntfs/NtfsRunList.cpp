// NtfsRunList.cpp --- run nodes of a non-resident attribute.
#include "engine/fs/ntfs/NtfsRunList.h"

#include "engine/fs/ntfs/NtfsFormat.h"

#include <new>

// Keeps the doubly linked run list by routing every insertion through Link, which sets both
// neighbours or the list ends. Append, InsertAfter and Split all end in InsertBefore, where a null
// position means the end of the list. Take moves nodes over without copying them, and Remove and
// Clear free them.
void NtfsRunList::Link(NTFS_RUN* run, NTFS_RUN* before) {
    run->next = before;
    run->previous = before != nullptr ? before->previous : last_;
    if (run->previous != nullptr)
        run->previous->next = run;
    else
        first_ = run;
    if (before != nullptr)
        before->previous = run;
    else
        last_ = run;
}

std::uint32_t NtfsRunList::Append(std::uint32_t lcn, std::uint32_t length) {
    return InsertBefore(nullptr, lcn, length);
}

std::uint32_t NtfsRunList::InsertBefore(NTFS_RUN* at, std::uint32_t lcn, std::uint32_t length,
                                        NTFS_RUN** made) {
    auto* run = new (std::nothrow) NTFS_RUN;
    if (run == nullptr)
        return NTFS_NO_MEMORY;
    run->lcn = lcn;
    run->length = length;
    Link(run, at);
    if (made != nullptr)
        *made = run;
    return 0;
}

std::uint32_t NtfsRunList::InsertAfter(NTFS_RUN* at, std::uint32_t lcn, std::uint32_t length,
                                       NTFS_RUN** made) {
    // With a null `at` the new run goes before the first one; on an empty list that is null too,
    // which appends.
    return InsertBefore(at != nullptr ? at->next : first_, lcn, length, made);
}

std::uint32_t NtfsRunList::Split(NTFS_RUN* run, std::uint32_t offset, NTFS_RUN** second) {
    if (run == nullptr || offset == 0 || offset >= run->length)
        return NTFS_BAD_ARGUMENT;
    // A run without clusters keeps its marker value in both halves. Cutting LCN 100, length 10, at
    // 4 gives 100 for 4 and 104 for 6.
    const std::uint32_t lcn = run->HasClusters() ? run->lcn + offset : run->lcn;
    // The second half is made first, so running out of memory leaves `run` uncut.
    if (std::uint32_t r = InsertAfter(run, lcn, run->length - offset, second))
        return r;
    run->length = offset;
    return 0;
}

void NtfsRunList::Remove(NTFS_RUN* run) {
    if (run == nullptr)
        return;
    if (run->previous != nullptr)
        run->previous->next = run->next;
    else
        first_ = run->next;
    if (run->next != nullptr)
        run->next->previous = run->previous;
    else
        last_ = run->previous;
    delete run;
}

void NtfsRunList::Take(NtfsRunList& other) {
    if (other.first_ == nullptr)
        return;
    other.first_->previous = last_;
    if (last_ != nullptr)
        last_->next = other.first_;
    else
        first_ = other.first_;
    last_ = other.last_;
    // Emptied so that the nodes have one owner and are freed once.
    other.first_ = other.last_ = nullptr;
}

void NtfsRunList::Clear() {
    while (first_ != nullptr) {
        NTFS_RUN* next = first_->next;
        delete first_;
        first_ = next;
    }
    last_ = nullptr;
}

// Summed in 64 bits, as many 32-bit lengths can pass 32 bits together.
std::uint64_t NtfsRunList::Clusters() const {
    std::uint64_t total = 0;
    for (const NTFS_RUN* run = first_; run != nullptr; run = run->next)
        total += run->length;
    return total;
}

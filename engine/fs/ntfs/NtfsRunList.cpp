// NtfsRunList.cpp --- run nodes of a non-resident attribute.
#include "engine/fs/ntfs/NtfsRunList.h"

#include "engine/fs/ntfs/NtfsFormat.h"

#include <new>

std::uint32_t NtfsRunList::Append(std::uint32_t lcn, std::uint32_t length) {
    auto* run = new (std::nothrow) NTFS_RUN;
    if (run == nullptr)
        return NTFS_NO_MEMORY;
    run->lcn = lcn;
    run->length = length;
    run->previous = last_;
    if (last_ != nullptr)
        last_->next = run;
    else
        first_ = run;
    last_ = run;
    clusters_ += length;
    return 0;
}

void NtfsRunList::Clear() {
    while (first_ != nullptr) {
        NTFS_RUN* next = first_->next;
        delete first_;
        first_ = next;
    }
    last_ = nullptr;
    clusters_ = 0;
}

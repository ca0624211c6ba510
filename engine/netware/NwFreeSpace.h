/*
 * Holds a start and a size in sectors behind the Region interface, so that code written for
 * regions can handle a free range too.
 */
#pragma once
// A free sector range of a NetWare partition that receives a segment (partition-relative).

#include "engine/netware/RedirectionArea.h"

class FreeSpace final : public Region {
public:
    explicit FreeSpace(PARTITION_INFO* pi) : pi_(pi) {}
    std::uint32_t getStart() const override { return start_; }
    void setStart(std::uint32_t sector) override { start_ = sector; }
    std::uint32_t getSize() const override { return size_; }
    void setSize(std::uint32_t sectors) override { size_ = sectors; }
    // One sector per block, so block and sector counts are the same here.
    std::uint32_t getSectorsPerBlock() const override { return 1; }
    PARTITION_INFO* setPi(PARTITION_INFO* pi) override {
        PARTITION_INFO* old = pi_;
        pi_ = pi;
        return old;
    }
    PARTITION_INFO* getPi() const override { return pi_; }
    // Leaves the map untouched.
    std::uint32_t markUsed(STATE_MAP*, std::uint32_t) override { return 0; }

private:
    // Not owned: setPi hands the old pointer back without freeing it.
    PARTITION_INFO* pi_;
    std::uint32_t start_ = 0;
    std::uint32_t size_ = 0;
};

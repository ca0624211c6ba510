#pragma once
// How far one partition may be resized and moved: the smallest and largest size, the range its
// first sector may move in, which end stays fixed, and the size and start chosen so far.

#include <cstdint>

struct PARTITION_INFO;

class PARTITION_LIMITS {
public:
    static constexpr std::uint32_t kAnchorNone = 0;
    static constexpr std::uint32_t kAnchorLeft = 1;
    static constexpr std::uint32_t kAnchorRight = 2;

    PARTITION_LIMITS() = default;
    virtual ~PARTITION_LIMITS();
    PARTITION_LIMITS(const PARTITION_LIMITS&) = delete;
    PARTITION_LIMITS& operator=(const PARTITION_LIMITS&) = delete;

    void Init(PARTITION_INFO* pi, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t size);

    virtual void SetAnchorLeft();
    virtual void SetAnchorRight();
    virtual void SetNoAnchor();
    virtual void SetMoveRange(std::uint32_t roomBefore, std::uint32_t roomAfter);
    virtual std::uint32_t GetMaxSize();
    virtual std::uint32_t GetMinSize();
    // Clamps the size into the range and, with align, ends the partition on a cylinder
    // boundary; the result always stays inside the range.
    virtual void SetSize(std::uint32_t size, bool align);
    virtual std::uint32_t GetNewSize();
    virtual bool IsChanged();
    virtual std::uint32_t GetMinStart();
    virtual std::uint32_t GetStart();

    std::uint32_t GetNewStart() const { return newStart_; }
    std::uint32_t GetAnchorMode() const { return anchor_; }
    std::uint32_t GetMaxStart() const { return maxStart_; }
    std::uint32_t GetEnd() const { return end_; }
    std::uint32_t GetCurrentSize() const { return size_; }
    PARTITION_INFO* GetPi() const { return pi_; }

protected:
    // The size clamped into [minimum, maximum] and, with align, moved to the nearest cylinder
    // end; a rounding that leaves the range steps one cylinder back inside it when it can,
    // else the bound itself is kept.
    std::uint32_t ClampAndAlign(std::uint32_t size, bool align) const;

    std::uint32_t anchor_ = kAnchorLeft;
    PARTITION_INFO* pi_ = nullptr;
    std::uint32_t minStart_ = 0;
    std::uint32_t maxStart_ = 0;
    std::uint32_t start_ = 0;
    std::uint32_t end_ = 0;
    std::uint32_t minSize_ = 0;
    std::uint32_t maxSize_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t newStart_ = 0;
    std::uint32_t newSize_ = 0;
};

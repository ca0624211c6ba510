#pragma once
// The engine's owning list with a cursor, and its item base.

#include <cstddef>
#include <cstdint>
#include <new>

// List results.
enum : std::uint32_t {
    JTLIST_EMPTY = 735,
    JTLIST_FULL = 736,
    JTLIST_BROKEN = 737,
    JTLIST_INDEX = 741,
};

class JTLISTITEM {
public:
    JTLISTITEM() = default;
    virtual ~JTLISTITEM() = default;
    JTLISTITEM(const JTLISTITEM&) = delete;
    JTLISTITEM& operator=(const JTLISTITEM&) = delete;

    // Items live in engine memory.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;

    JTLISTITEM* next = nullptr;
    JTLISTITEM* previous = nullptr;
};

class JTLIST : public JTLISTITEM {
public:
    explicit JTLIST(std::uint32_t maximum = 0xFFFFFFFFu) : maximum_(maximum) {}
    ~JTLIST() override;

    std::uint32_t Retrieve(JTLISTITEM** item, std::uint32_t n);
    JTLISTITEM* GetAt(std::uint32_t n);
    std::uint32_t RemoveCurrent(JTLISTITEM** item);
    std::uint32_t DeleteCurrent();
    // The list owns an inserted item; when the insert fails the caller still owns it.
    std::uint32_t Insert(JTLISTITEM* item, bool before);
    std::uint32_t Add(JTLISTITEM* item) { return Insert(item, false); }
    std::uint32_t Clear();
    bool IsFull() const { return maximum_ != 0xFFFFFFFFu && count_ >= maximum_; }
    std::uint32_t GetCount() const { return count_; }
    JTLISTITEM* First() const { return first_; }

private:
    std::uint32_t maximum_;
    std::uint32_t count_ = 0;
    JTLISTITEM* first_ = nullptr;
    JTLISTITEM* current_ = nullptr;
    std::uint32_t index_ = 0;
};

class JTLISTULONG : public JTLISTITEM {
public:
    explicit JTLISTULONG(std::uint32_t v = 0) : value(v) {}
    std::uint32_t value;
};

// The value of an item of an error's parameter list.
std::uint32_t jtListItemChoiceValue(const JTLISTITEM* item);

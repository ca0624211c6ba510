/*
 * Keeps a doubly linked chain of owned items and a cursor that the operations share. Retrieve
 * moves the cursor, while Insert, RemoveCurrent and DeleteCurrent work at it, so a caller
 * positions first and changes second. index_ is the cursor's distance from first_; a change to the
 * chain must keep it in step with current_, because Retrieve counts its steps from it.
 */
#include "engine/services/JtList.h"

#include "engine/services/EngineMemory.h"
#include "engine/support/DbgPrint.h"

void* JTLISTITEM::operator new(std::size_t size) {
    void* block = nullptr;
    if (jtGetMemory(size, &block) != 0)
        throw std::bad_alloc();
    return block;
}

void* JTLISTITEM::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* block = nullptr;
    return jtGetMemory(size, &block) == 0 ? block : nullptr;
}

void JTLISTITEM::operator delete(void* block) noexcept {
    jtFreeMemory(block);
}

JTLIST::~JTLIST() {
    Clear();
}

std::uint32_t JTLIST::Retrieve(JTLISTITEM** item, std::uint32_t n) {
    if (item != nullptr)
        *item = nullptr;
    if (count_ == 0 || current_ == nullptr)
        return JTLIST_EMPTY;
    if (n >= count_)
        return JTLIST_INDEX;
    // The walk starts at the cursor, so reading in sequence costs one step an item: from 5 to 7
    // takes two next links. The cursor is stored only once the walk has succeeded.
    JTLISTITEM* at = current_;
    std::uint32_t index = index_;
    // Bounded by the count: a chain shorter than the count ends the walk.
    while (index < n) {
        at = at->next;
        ++index;
        if (at == nullptr) {
            DbgPrint("JTLIST::Retrieve()\r\n  list smaller than indicated size\r\n");
            return JTLIST_BROKEN;
        }
    }
    while (index > n) {
        at = at->previous;
        --index;
        if (at == nullptr) {
            DbgPrint("JTLIST::Retrieve()\r\n  list smaller than indicated size\r\n");
            return JTLIST_BROKEN;
        }
    }
    current_ = at;
    index_ = index;
    if (item != nullptr)
        *item = at;
    return 0;
}

JTLISTITEM* JTLIST::GetAt(std::uint32_t n) {
    JTLISTITEM* item = nullptr;
    return Retrieve(&item, n) == 0 ? item : nullptr;
}

std::uint32_t JTLIST::RemoveCurrent(JTLISTITEM** item) {
    if (item != nullptr)
        *item = nullptr;
    if (count_ == 0 || current_ == nullptr)
        return JTLIST_EMPTY;
    JTLISTITEM* gone = current_;
    if (gone->previous != nullptr)
        gone->previous->next = gone->next;
    else
        first_ = gone->next;
    if (gone->next != nullptr)
        gone->next->previous = gone->previous;
    --count_;
    if (count_ == 0) {
        first_ = current_ = nullptr;
        index_ = 0;
    } else if (gone->next != nullptr) {
        // The successor slides into the freed place, so index_ stays: removing item 1 of four
        // leaves the cursor on the old item 2, now number 1.
        current_ = gone->next;
    } else {
        // Without a successor the cursor wraps to the head. Clear depends on this to reach the
        // items that lay before its starting point.
        current_ = first_;
        index_ = 0;
    }
    gone->next = gone->previous = nullptr;
    if (item != nullptr)
        *item = gone;
    return 0;
}

std::uint32_t JTLIST::DeleteCurrent() {
    JTLISTITEM* gone = nullptr;
    std::uint32_t rc = RemoveCurrent(&gone);
    delete gone;
    return rc;
}

std::uint32_t JTLIST::Insert(JTLISTITEM* item, bool before) {
    if (item == nullptr)
        return 0;
    if (IsFull())
        return JTLIST_FULL;
    if (count_ == 0 || current_ == nullptr) {
        item->next = item->previous = nullptr;
        first_ = current_ = item;
        index_ = 0;
        count_ = 1;
        return 0;
    }
    if (before) {
        // The new item takes over the cursor's number, so index_ is left alone here; the other
        // branch lands one place further and adds one.
        item->next = current_;
        item->previous = current_->previous;
        if (current_->previous != nullptr)
            current_->previous->next = item;
        else
            first_ = item;
        current_->previous = item;
    } else {
        item->previous = current_;
        item->next = current_->next;
        if (current_->next != nullptr)
            current_->next->previous = item;
        current_->next = item;
        ++index_;
    }
    current_ = item;
    ++count_;
    return 0;
}

std::uint32_t JTLIST::Clear() {
    while (count_ > 0 && DeleteCurrent() == 0) {
    }
    first_ = current_ = nullptr;
    count_ = 0;
    index_ = 0;
    return 0;
}

std::uint32_t jtListItemChoiceValue(const JTLISTITEM* item) {
    // A null item or one of another type yields 0, the same as a stored 0.
    auto* value = dynamic_cast<const JTLISTULONG*>(item);
    return value ? value->value : 0;
}

#pragma once
// A shared holder of one object with a signed reference count, as the string class uses it.
// A count of -1 marks the holder as locked: its object is in the hands of one user and is never
// shared; releasing a locked holder frees it at once.

#include <cstdint>
#include <new>

template <typename T> class SmartPtr {
public:
    enum DeleteKind : std::uint8_t {
        kKeep = 0,
        kWeak = 1, // never deleted through this pointer
        kDeleteOne = 2,
        kDeleteArray = 3,
    };

    struct Holder {
        long count;
        T* object;
    };

    SmartPtr() = default;
    SmartPtr(const SmartPtr&) = delete;
    SmartPtr& operator=(const SmartPtr&) = delete;
    virtual ~SmartPtr() { Release(); }

    // Takes a new object into a fresh holder with a count of one. False when no memory; the
    // object is then deleted according to the kind and the pointer holds nothing.
    bool Reset(T* object, DeleteKind kind) {
        Release();
        holder_ = new (std::nothrow) Holder{1, object};
        kind_ = kind;
        if (!holder_) {
            Destroy(object);
            return false;
        }
        return true;
    }

    // Shares another pointer's holder (count + 1); nothing when it has none.
    void Share(const SmartPtr& other) {
        if (&other == this || other.holder_ == holder_)
            return;
        Release();
        if (!other.holder_)
            return;
        holder_ = other.holder_;
        kind_ = other.kind_;
        ++holder_->count;
    }

    virtual void Release() {
        if (!holder_)
            return;
        if (holder_->count == -1 || kind_ == kWeak)
            ++holder_->count;
        else
            --holder_->count;
        if (holder_->count == 0) {
            Destroy(holder_->object);
            delete holder_;
        }
        holder_ = nullptr;
    }

    long GetCount() const { return holder_ ? holder_->count : 0; }
    bool IsLockedOrWeak() const { return kind_ == kWeak || (holder_ && holder_->count == -1); }

    // Locks a holder that nobody else shares (count 1 -> -1) and unlocks it again.
    void Lock() {
        if (holder_ && holder_->count == 1)
            holder_->count = -1;
    }
    void Unlock() {
        if (holder_ && holder_->count == -1)
            holder_->count = 1;
    }

    T* Get() const { return holder_ ? holder_->object : nullptr; }
    T* operator->() const { return Get(); }
    bool HasHolder() const { return holder_ != nullptr; }
    DeleteKind GetDeleteKind() const { return kind_; }

private:
    void Destroy(T* object) {
        if (kind_ == kDeleteOne)
            delete object;
        else if (kind_ == kDeleteArray)
            delete[] object;
    }

    Holder* holder_ = nullptr;
    DeleteKind kind_ = kKeep;
};

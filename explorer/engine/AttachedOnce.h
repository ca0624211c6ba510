#pragma once
// What the explorer's partition file classes change in the engine's: the file system is
// attached once, by InitFileSystem, and detached only when the object goes. A caller's second
// attach answers 4; the shared class's open and search attach for themselves on the attached
// file system (or attach it, when none is).

#include "engine/files/FileBase.h"

#include <cstdint>

namespace explorer {

template <class Base> class ATTACHED_ONCE : public Base {
public:
    std::uint32_t InitFileSystem() override {
        if (this->IsBound() && !nesting_)
            return JTF_BAD_ARGUMENT;
        return Base::InitFileSystem();
    }
    std::uint32_t Open() override {
        nesting_ = true;
        const std::uint32_t ret = Base::Open();
        nesting_ = false;
        return ret;
    }
    // Nothing: the destructor detaches.
    std::uint32_t UnInitFileSystem() override { return JTF_OK; }
    std::uint32_t FSFindFirst(const char* pattern, JT_FIND_DATA* data) override {
        nesting_ = true;
        const std::uint32_t ret = Base::FSFindFirst(pattern, data);
        nesting_ = false;
        return ret;
    }

private:
    bool nesting_ = false;
};

} // namespace explorer

// The memory functions of the ext2 I/O manager: the library's get, free and resize requests
// served by the engine allocator. Each takes the address of the pointer it fills or frees.
#include "engine/fs/ext2/Ext2FileSystem.h"
#include "engine/services/EngineMemory.h"

#include <algorithm>
#include <cstring>

errcode_t ext2GetMem(unsigned long size, void* holder) {
    if (holder == nullptr)
        return 0;
    void* block = nullptr;
    if (jtGetMemory(size, &block) != 0) {
        *static_cast<void**>(holder) = nullptr;
        return EXT2_ET_NO_MEMORY;
    }
    *static_cast<void**>(holder) = block;
    return 0;
}

errcode_t ext2FreeMem(void* holder) {
    if (holder == nullptr)
        return 0;
    void*& block = *static_cast<void**>(holder);
    jtFreeMemory(block);
    block = nullptr;
    return 0;
}

errcode_t ext2ResizeMem(unsigned long oldSize, unsigned long newSize, void* holder) {
    if (holder == nullptr)
        return EXT2_ET_INVALID_ARGUMENT;
    void*& block = *static_cast<void**>(holder);
    void* fresh = nullptr;
    if (jtGetMemory(newSize, &fresh) != 0)
        return EXT2_ET_NO_MEMORY;
    if (block != nullptr)
        std::memcpy(fresh, block, std::min(oldSize, newSize));
    jtFreeMemory(block);
    block = fresh;
    return 0;
}

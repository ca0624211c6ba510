#include "engine/fs/DirList.h"

#include "engine/support/DbgPrint.h"

DIRLIST::DIRLIST() = default;
DIRLIST::~DIRLIST() = default;

std::uint32_t DIRLIST::Add(const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                           const DIR_DATE*, const DIR_TIME*, std::uint32_t, const DIR_DATE*,
                           const DIR_TIME*, const DIR_DATE*, const DIR_TIME*) {
    DbgPrint("DIRLIST::Add: directory lists not available\n");
    return DIRLIST_NOT_AVAILABLE;
}

std::uint32_t DIRLIST::GetEntry(std::uint32_t index, char* name, std::uint32_t nameLength,
                                std::uint32_t* attributes, std::uint32_t*, DIR_DATE*, DIR_TIME*,
                                std::uint32_t*, DIR_DATE*, DIR_TIME*, DIR_DATE*, DIR_TIME*) {
    if (name != nullptr && nameLength > 0)
        name[0] = '\0';
    if (attributes != nullptr)
        *attributes = 0;
    return index < count_ ? DIRLIST_NOT_AVAILABLE : 2;
}

std::uint32_t WildcardMatch(const char*, const char*, std::uint32_t) {
    DbgPrint("WildcardMatch: not available\n");
    return 5;
}

// The hibernation check before anything is changed (a hibernated Windows 2000 or Millennium
// would lose what it wrote afterwards), and the Windows folders named in MSDOS.SYS.

#include "engine/disk/DiskLibrary.h"
#include "engine/disk/DiskRecords.h"
#include "engine/files/FileBase.h"
#include "engine/services/EngineLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

bool IsFatKind(const PARTITION_INFO* pi) {
    return pi->ucFsKind == FSK_FAT || pi->ucFsKind == FSK_FAT32;
}

// Tests only that PI_LOGICAL is clear, which says nothing about the kind of record, so callers
// pair it with IsFatKind.
bool IsPrimary(const PARTITION_INFO* pi) {
    return !(pi->ulFlags & PI_LOGICAL);
}

// Reads the first 512 bytes of a file on a partition; false when it is missing or shorter.
bool ReadHead(PARTITION_INFO* pi, const char* path, std::uint8_t* head, bool* found) {
    *found = false;
    FILE_BASE* file = nullptr;
    // After a failed open the file object goes to jtFileFree; once the open has succeeded,
    // jtFileClose ends its use instead.
    if (jtFileOpen(&file, path, JTF_READ | JTF_BINARY, pi, nullptr, 0) != JTF_OK) {
        jtFileFree(file);
        return false;
    }
    *found = true;
    std::uint32_t done = 0;
    std::uint32_t rc = jtFileRead(file, head, 512, &done);
    jtFileClose(file, 0, nullptr);
    // A 300-byte file gives *found true but a false result, so callers can tell a short or
    // unreadable file from a missing one and must not use head.
    return rc == JTF_OK && done == 512;
}

// One Millennium hibernation file; 99 when its signature is there.
std::uint32_t CheckW9xFile(PARTITION_INFO* pi, const std::string& path) {
    std::uint8_t head[512];
    bool found = false;
    bool whole = ReadHead(pi, path.c_str(), head, &found);
    EnLog(4, found ? "%s found.\n" : "%s NOT found.\n", path.c_str());
    // whole is tested first because head is uninitialised or partly filled otherwise; the
    // signature occupies bytes 4 to 7.
    if (whole && std::memcmp(head + 4, "JSYP", 4) == 0) {
        EnLog(4, "Hibernate signature found (\"JSYP\").\n");
        return 99;
    }
    EnLog(4, "Hibernate signature NOT found.\n");
    return 0;
}

bool SameTextCaseBlind(const std::string& a, const std::string& b) {
    // Comparing sizes first keeps std::equal from running past the end of b, and the casts matter
    // because toupper is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

// Each output may be null when the caller does not want it, and the others are cleared even on
// failure. Returns 4 when the partition or its file is unsuitable, 3 when memory runs out and 0
// once the text is parsed. A 0 does not mean a key was found, so callers must also test for an
// empty string.
std::uint32_t GetMsdosSysDirs(PARTITION_INFO* pi, std::string* winDir, std::string* winBootDir,
                              std::string* hostWinBootDir) {
    for (std::string* s : {winDir, winBootDir, hostWinBootDir})
        if (s)
            s->clear();
    if (pi == nullptr || !IsFatKind(pi) || !IsPrimary(pi))
        return 4;
    FILE_BASE* file = nullptr;
    if (jtFileOpen(&file, "\\msdos.sys", JTF_READ | JTF_BINARY, pi, nullptr, 0) != JTF_OK) {
        jtFileFree(file);
        return 4;
    }
    std::uint64_t size = 0;
    std::uint32_t rc = jtFileSize(file, &size);
    // The file is a few hundred bytes; anything beyond a megabyte is not that file.
    if (rc != JTF_OK || size < 10 || size > (1u << 20)) {
        jtFileClose(file, 0, nullptr);
        return 4;
    }
    std::string text;
    try {
        // The size limit above also keeps the later narrowing of size to 32 bits lossless.
        text.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        jtFileClose(file, 0, nullptr);
        return 3;
    }
    std::uint32_t done = 0;
    rc = jtFileRead(file, text.data(), static_cast<std::uint32_t>(size), &done);
    jtFileClose(file, 0, nullptr);
    if (rc != JTF_OK || done != size)
        return 4;
    std::size_t from = 0;
    while (from < text.size()) {
        // Either line-end character ends a line. After "WinDir=C:\WINDOWS" the CR ends the line
        // and the LF then yields an empty one, which is dropped for having no '='.
        std::size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(from, end - from);
        from = end + 1;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // Keys and values are not trimmed, so a blank before '=' prevents a match. When a key
        // occurs twice, the later value wins.
        if (winDir && SameTextCaseBlind(key, "WinDir"))
            *winDir = value;
        else if (winBootDir && SameTextCaseBlind(key, "WinBootDir"))
            *winBootDir = value;
        else if (hostWinBootDir && SameTextCaseBlind(key, "HostWinBootDir"))
            *hostWinBootDir = value;
    }
    return 0;
}

// Returns 98 for a "hibr" signature, 99 for a "JSYP" one and 0 for neither, stopping at the first
// hit. Folders not on C: are collected in the first pass and looked up only after every disk has
// been walked.
std::uint32_t CheckForHibernate() {
    constexpr std::size_t kMaxPaths = 100;
    std::vector<std::string> remembered;
    for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
        for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
            if (!IsFatKind(pi) && pi->ucFsKind != FSK_NTFS)
                continue;
            char letter = pi->DriveLetter;
            EnLog(4, "CheckForHibernate(%c:) under W2K\n", letter);
            std::uint8_t head[512];
            bool found = false;
            bool whole = ReadHead(pi, "\\hiberfil.sys", head, &found);
            EnLog(4, found ? "%c:\\hiberfile.sys found.\n" : "%c:\\hiberfile.sys NOT found.\n",
                  letter);
            if (found) {
                if (whole && std::memcmp(head, "hibr", 4) == 0) {
                    EnLog(4, "Hibernate signature found (\"hibr\").\n");
                    return 98;
                }
                EnLog(4, "Hibernate signature NOT found.\n");
            }
            // NTFS and logical partitions are done after the hiberfil.sys test; only a primary FAT
            // partition is asked for its msdos.sys.
            if (!IsFatKind(pi) || !IsPrimary(pi))
                continue;
            EnLog(4, "CheckForHibernate(%c:) under Millennium primaries\n", letter);
            std::string winDir;
            // Any failure, including lack of memory, counts as no folder. Past this point winDir
            // has at least one character, which the winDir[0] test below relies on.
            if (GetMsdosSysDirs(pi, &winDir, nullptr, nullptr) != 0 || winDir.empty())
                continue;
            std::string folder = winDir;
            // Paths are opened relative to a partition, so the drive prefix goes: "C:\WINDOWS"
            // becomes "\WINDOWS" and the path "\WINDOWS\vmmhiber.w9x".
            if (folder.size() >= 2 && folder[1] == ':')
                folder = folder.substr(2);
            std::string path = folder + "\\vmmhiber.w9x";
            // A folder on C: is looked for on the very partition whose msdos.sys named it.
            if (winDir[0] == 'C') {
                if (CheckW9xFile(pi, path) != 0)
                    return 99;
            } else if (remembered.size() < kMaxPaths &&
                       std::none_of(
                           remembered.begin(), remembered.end(),
                           [&](const std::string& p) { return SameTextCaseBlind(p, path); })) {
                // Paths differing only in case are kept once, and at most kMaxPaths of them, which
                // bounds the second pass.
                remembered.push_back(path);
            }
        }
    }
    // The drive letter was cut from these paths, so each is tried on every FAT partition of every
    // disk, logical ones included. "D:\WINME" is thus looked up as "\WINME\vmmhiber.w9x"
    // everywhere, whatever letter a partition has now.
    for (const std::string& path : remembered) {
        for (DI* di = jtDiListHead(); di != nullptr; di = di->next) {
            for (PARTITION_INFO* pi = di->pFirstPi; pi != nullptr; pi = pi->next) {
                if (!IsFatKind(pi))
                    continue;
                EnLog(4, "CheckForHibernate(%c:) under Millennium when the WinDir is not on C:.\n",
                      pi->DriveLetter);
                if (CheckW9xFile(pi, path) != 0)
                    return 99;
            }
        }
    }
    return 0;
}

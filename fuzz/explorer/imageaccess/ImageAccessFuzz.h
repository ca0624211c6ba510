/*
 * Prepares the process-wide engine state once, then drives an opened image through its listing,
 * lookup and read calls. Start has to run before an image is opened, and the folder it returns is
 * where the target puts the image file. Walk collects the partition names from the image's root
 * and builds a path prefix from each for the calls that follow. It releases each iterator and file
 * handle it gets, but leaves the image itself to the caller.
 */
#pragma once
// What both image-access fuzz targets share: the engine globals the file systems report through,
// drive C: in a temporary folder, and a walk over an opened image.

#include "engine/services/EngineError.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/RebootManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "explorer/imageaccess/ImageAccess.h"
#include "explorer/imageaccess/SectorRedirect.h"
#include "fuzz/support/FuzzEnv.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace iafuzz {

inline std::string Start() {
    // These objects are static because the engine globals keep their addresses after Start
    // returns.
    static REBOOT_MANAGER reboot;
    static JTERRORMGR errors{0xFFFFFFFFu, 128, 0xFFFFFFFFu};
    static ENGINE_SWITCHES switches;
    RebootMgr = &reboot;
    ErrorMgr = &errors;
    g_EngineSwitches = &switches;
    switches.SetArguments({"Z:\\PROGRAMS\\JTKOVA32.EXE"});
    ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN);
    return fuzzenv::UseTempDriveC();
}

// Lists the root, each served partition's root and first folder, reads the first file found and
// a few sectors of each partition.
inline void Walk(IMGACCESS* image) {
    char name[300];
    std::uint32_t attributes = 0;
    std::vector<std::string> partitions;
    if (IMGACCESS_ITERATOR* it = image->FindFirst("\\", name, sizeof name, &attributes, nullptr,
                                                  nullptr, nullptr, nullptr)) {
        // FindFirst has already filled in the first entry, so it is stored before Next overwrites
        // name.
        do
            partitions.push_back(name);
        while (it->Next(name, sizeof name, &attributes, nullptr, nullptr, nullptr, nullptr));
        it->Release();
    }
    static std::vector<std::uint8_t> buffer(64 * 512);
    for (const std::string& p : partitions) {
        std::string root = "\\" + p + "\\";
        std::vector<std::string> files, folders;
        if (IMGACCESS_ITERATOR* it = image->FindFirst(root.c_str(), name, sizeof name, &attributes,
                                                      nullptr, nullptr, nullptr, nullptr)) {
            int n = 0;
            do
                (attributes & 0x10 ? folders : files).push_back(root + name);
            // The count is tested before Next, so at most 64 entries are taken from a root,
            // however many a crafted directory claims to hold.
            while (++n < 64 &&
                   it->Next(name, sizeof name, &attributes, nullptr, nullptr, nullptr, nullptr));
            it->Release();
        }
        for (const std::string& f : folders)
            if (f.back() != '.') {
                if (IMGACCESS_ITERATOR* it = image->FindFirstFolder(
                        f.c_str(), name, sizeof name, nullptr, nullptr, nullptr, nullptr))
                    it->Release();
                break;
            }
        for (const std::string& f : files) {
            if (IMGACCESS_FILEHANDLE* h = image->OpenFile(f.c_str())) {
                std::uint32_t got = 0;
                std::uint64_t size = h->GetSize();
                // The size comes from the image, so it is capped at the 32768-byte buffer while
                // still 64-bit; cast first, 0x100000001 would become 1.
                h->Read(buffer.data(),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(size, buffer.size())),
                        &got);
                h->Release();
                break;
            }
        }
        char text[64];
        image->GetPartitionDescription(root.c_str(), text, sizeof text);
        image->FindName((root + "README.TXT").c_str(), name, sizeof name, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
        // This call is given no partition, so it stays inside the loop, after the calls that name
        // this root. Its 64 sectors fill the buffer exactly.
        for (std::uint32_t s : {0u, 1u, 63u, 1000u, 100000u})
            ReadCurrentPartitionSectors(s, buffer.data(), 64);
    }
}

} // namespace iafuzz

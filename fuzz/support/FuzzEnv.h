#pragma once
// Shared by the fuzz targets that need files: a temporary folder as drive C: of a machine
// profile of its own, and the sparse input form of larger files.

#include "platform/MachineProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzenv {

// A new temporary folder that becomes drive C:; extra is appended to the profile.
inline std::string UseTempDriveC(const std::string& extra = "") {
    char tmpl[] = "/tmp/jt_fuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    const std::string folder = tmpl;
    const std::string profile = folder + "/machine.ini";
    std::ofstream(profile) << "[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = "
                           << folder << "\n"
                           << extra;
    setenv("JT_TEST", "1", 1);
    setenv("JT_MACHINE", profile.c_str(), 1);
    platform::ReloadMachine();
    return folder;
}

inline std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// A file in sparse form: u32 size (at most limit), then runs {u32 offset, u16 length, bytes};
// what no run covers is zero and runs past the end are cut. The seed scripts write this form
// from real files.
inline std::vector<std::uint8_t> SparseFile(const std::uint8_t* data, std::size_t size,
                                            std::size_t limit) {
    if (size < 4)
        return {};
    std::vector<std::uint8_t> file(U32(data) % (limit + 1));
    for (std::size_t at = 4; at + 6 <= size;) {
        const std::size_t offset = U32(data + at);
        std::size_t length = data[at + 4] | data[at + 5] << 8;
        at += 6;
        length = length < size - at ? length : size - at;
        for (std::size_t i = 0; i < length && offset + i < file.size(); ++i)
            file[offset + i] = data[at + i];
        at += length;
    }
    return file;
}

} // namespace fuzzenv

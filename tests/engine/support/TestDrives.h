#pragma once
// A machine profile whose drives are fresh temporary folders, for the host file tests.

#include "engine/support/DefaultFileSysExtender.h"
#include "platform/DriveMap.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <string>

namespace testdrives {

struct Drives {
    std::string c, d; // host folders of C: (fixed) and D: (fixed)

    // extra: more profile sections, such as "[drive A]\ntype = removable\n".
    explicit Drives(const std::string& extra = "") {
        c = jttest::MakeTempDir("c");
        d = jttest::MakeTempDir("d");
        jttest::UseMachineProfile("[machine]\nadmin = yes\n[drive C]\nfolder = " + c +
                                  "\n[drive D]\nfolder = " + d + "\n" + extra);
        platform::SetCurrentDirectoryPath("C:\\");
        fsxDefault().ForgetDrives();
    }
};

inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace testdrives

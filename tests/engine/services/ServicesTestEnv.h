#pragma once
// Shared set-up of the engine services tests: a fresh folder on drive C: per test, host-side
// file helpers, and the engine seams put back to "nothing known".

#include "engine/Engine.h"
#include "engine/services/ServiceSeams.h"
#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace jttest {

// A folder of drive C: seen both ways.
struct DriveCFolder {
    std::string host; // host path
    std::string win;  // "C:\name"

    std::string Host(const std::string& name) const { return host + "/" + name; }
    std::string Win(const std::string& name) const { return win + "\\" + name; }
};

inline DriveCFolder NewDriveCFolder() {
    static int counter = 0;
    std::string name = "T" + std::to_string(++counter);
    DriveCFolder f{TempRoot() + "/drive_c/" + name, "C:\\" + name};
    std::filesystem::create_directories(f.host);
    return f;
}

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool HostFileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// The disk layer's facts as engine start hands them in, with values a test chooses (the DOS
// flag words, which no machine profile gives, and remote disks without a remote peer).
struct ChosenDiskFacts {
    static std::string launchPath;
    static std::set<std::uint32_t> remoteDisks;
    static std::uint32_t osFlagWord;
    static std::uint32_t preferenceFlags;

    static void Install() {
        static const seam::DiskFacts facts = {
            [] { return launchPath; },
            [](std::uint32_t disk) { return remoteDisks.count(disk) != 0; },
            [] { return osFlagWord; }, [] { return preferenceFlags; }};
        launchPath.clear();
        remoteDisks.clear();
        osFlagWord = 0;
        preferenceFlags = 0;
        seam::SetDiskFacts(&facts);
    }
};
inline std::string ChosenDiskFacts::launchPath;
inline std::set<std::uint32_t> ChosenDiskFacts::remoteDisks;
inline std::uint32_t ChosenDiskFacts::osFlagWord = 0;
inline std::uint32_t ChosenDiskFacts::preferenceFlags = 0;

// Puts every seam back to its state without an engine.
class ServicesTest : public testing::Test {
protected:
    void SetUp() override {
        UseTimeZone("UTC0");
        seam::Test() = seam::TestState{};
        seam::TestClearPartitions();
        seam::SetDiskFacts(nullptr);
        enSetWorkingDirectory("");
        g_EngineSwitches = nullptr;
        dir = NewDriveCFolder();
    }
    void TearDown() override {
        seam::Test() = seam::TestState{};
        seam::TestClearPartitions();
        seam::SetDiskFacts(nullptr);
        enSetWorkingDirectory("");
        g_EngineSwitches = nullptr;
    }

    DriveCFolder dir;
};

} // namespace jttest

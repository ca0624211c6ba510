// GetTempPath over profiles whose drives hold, or do not hold, the host's temporary folders.

#include "platform/TempPath.h"

#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string TempPath() {
    char buffer[260] = {};
    const std::uint32_t n = platform::GetTempPath(sizeof buffer, buffer);
    EXPECT_LT(n, sizeof buffer);
    return std::string(buffer, n);
}

TEST(TempPath, TheUsersTemporaryFolderInDriveForm) {
    const std::string dir = jttest::MakeTempDir("temppath");
    std::filesystem::create_directories(dir + "/c/tmp/mio");
    const std::string profile =
        "[machine]\nwindows = C:\\WINDOWS\n[drive C]\nfolder = " + dir + "/c\n";
    struct Case {
        const char* tmpdir; // below dir; null: unset
        bool zDrive;        // Z: holds "/"
        const char* shown;
    } cases[] = {
        {"/c/tmp/mio", false, "C:\\tmp\\mio\\"},
        {"/c/tmp/mio/", false, "C:\\tmp\\mio\\"},
        // No drive holds it, or it is missing: /tmp when Z: holds it, else the Windows TEMP.
        {nullptr, true, "Z:\\tmp\\"},
        {"/c/no/existe", false, "C:\\WINDOWS\\TEMP\\"},
        {nullptr, false, "C:\\WINDOWS\\TEMP\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir != nullptr ? c.tmpdir : "(unset)");
        jttest::UseMachineProfile(profile + (c.zDrive ? "[drive Z]\nfolder = /\n" : ""));
        ScopedEnv tmpdir("TMPDIR", c.tmpdir != nullptr ? std::optional<std::string>(dir + c.tmpdir)
                                                       : std::nullopt);
        ScopedEnv tmp("TMP", std::nullopt);
        ScopedEnv temp("TEMP", std::nullopt);
        EXPECT_EQ(TempPath(), c.shown);
    }
    // A buffer too small gets the size needed, terminator included.
    jttest::UseMachineProfile(profile);
    ScopedEnv tmpdir("TMPDIR", dir + "/c/tmp/mio");
    char small[4] = {};
    EXPECT_EQ(platform::GetTempPath(sizeof small, small), std::string("C:\\tmp\\mio\\").size() + 1);
    jttest::UseMachineProfile(jttest::DefaultProfileText());
}

} // namespace

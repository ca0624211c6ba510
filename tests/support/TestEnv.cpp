/*
 * Gives the test process a temporary root of its own and leads the platform layer there through
 * environment variables. PrepareTestProcess has to run before code that reads them; later profile
 * changes go through UseMachineProfile, which also reloads the platform's copy.
 */
#include "tests/support/TestEnv.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/MachineProfile.h"

namespace jttest {
namespace {

struct Root {
    std::string path;
    Root() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jttest.XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Root() {
        if (!std::getenv("JT_KEEP_TMP")) {
            // With an error_code the removal reports failure without throwing, which a destructor
            // must not do.
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

Root& GetRoot() {
    // Created on the first call and destroyed at normal exit; a crash leaves the folder behind.
    static Root root;
    return root;
}

}  // namespace

const std::string& TempRoot() { return GetRoot().path; }

void PrepareTestProcess() {
    // Set before anything reads the environment: the platform layer then refuses block devices
    // and restarts, so a test that forgets its profile cannot touch the host's disks.
    setenv("JT_TEST", "1", 1);
    const std::string& root = TempRoot();
    for (const char* dir : {"/drive_c", "/data", "/config", "/runtime", "/registry"})
        std::filesystem::create_directories(root + dir);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("JT_REGISTRY", (root + "/registry").c_str(), 1);
    UseMachineProfile(DefaultProfileText());
}

std::string MakeTempDir(const std::string& hint) {
    // One counter serves all hints: ntfsfix1 may be followed by t2.
    static int counter = 0;
    std::string dir = TempRoot() + "/" + hint + std::to_string(++counter);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string DefaultProfileText() {
    return "[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = " + TempRoot() +
           "/drive_c\n";
}

void UseMachineProfile(const std::string& iniText) {
    static int counter = 0;
    std::string file = TempRoot() + "/machine" + std::to_string(++counter) + ".ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reload.
    std::ofstream(file) << iniText;
    setenv("JT_MACHINE", file.c_str(), 1);
    platform::ReloadMachine();
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    // A command ended by a signal gives -1, as does one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace jttest

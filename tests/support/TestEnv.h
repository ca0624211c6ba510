#pragma once
// What every test executable gets before its first test: JT_TEST set, and a temporary folder
// that holds its machine profile, registry, data and runtime folders.

#include <string>

namespace jttest {

// What every test main does first: sets JT_TEST and points the profile, registry, XDG data,
// config and runtime folders into TempRoot().
void PrepareTestProcess();

// The executable's temporary folder (removed at exit unless JT_KEEP_TMP is set).
const std::string& TempRoot();

// A new empty folder under TempRoot().
std::string MakeTempDir(const std::string& hint = "t");

// Writes the profile text to a file, points JT_MACHINE at it and reloads the platform's profile.
void UseMachineProfile(const std::string& iniText);

// The profile every test starts with: no disks, C: a folder under TempRoot().
std::string DefaultProfileText();

// The whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);

// Runs a shell command (test tools only), returns its exit status; output goes to *out.
int RunCommand(const std::string& command, std::string* out = nullptr);

} // namespace jttest

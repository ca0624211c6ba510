#pragma once
// The Windows shell calls the programs make: ShellExecute "open" and shell links on the
// desktop.
//
// ShellExecute "open" hands a document, folder or address to xdg-open, started without a shell
// and not waited for. While JT_TEST is set nothing is started: each call is appended to the
// file that JT_SHELL_RECORD names, one line per call,
//     verb<TAB>file as given<TAB>host path or address<TAB>parameters<TAB>directory
// and without JT_SHELL_RECORD the call is refused (SE_ERR_NOASSOC). "notepad.exe" opens the
// document its parameters name the same way; "rundll32.exe" (the open-with chooser) has no
// counterpart and answers SE_ERR_NOASSOC, recorded under JT_TEST.
//
// Shell links become freedesktop desktop entries (checked with desktop-file-validate): the
// link's ".lnk" becomes ".desktop"; Name is the link's file title, Comment its description
// (none when empty), Exec the target's host path and its arguments (split by the C run
// time's rules) quoted as the Desktop Entry specification asks, Path the working folder.
//
// One object serves the process (Shell()); a test puts ScriptedShell in place with ScopedShell.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ShellExecute answers: above 32 is success; these are its failures.
inline constexpr std::uint32_t SE_ERR_FNF = 2;
inline constexpr std::uint32_t SE_ERR_PNF = 3;
inline constexpr std::uint32_t SE_ERR_ACCESSDENIED = 5;
inline constexpr std::uint32_t SE_ERR_NOASSOC = 31;
inline constexpr std::uint32_t kShellExecuteDone = 42;

// What IShellLink holds, with Windows paths in code page 1252.
struct ShellLink {
    std::string path;             // the program
    std::string arguments;        // one command-line string
    std::string workingDirectory; // may be empty
    std::string description;
};

class ShellApi {
public:
    virtual ~ShellApi() = default;

    // verb null or "open" opens file (a Windows path or an address such as "http://..."):
    // kShellExecuteDone, SE_ERR_FNF / SE_ERR_PNF for a missing file or folder, SE_ERR_NOASSOC
    // for other verbs and when nothing can open it. show is accepted and ignored.
    virtual std::uint32_t ShellExecute(const char* verb, const char* file, const char* parameters,
                                       const char* directory, int show) = 0;
    // IShellLink + IPersistFile::Save: writes the desktop entry for linkPath (a Windows path).
    // False with the Win32 error in the thread's last error.
    virtual bool SaveShellLink(const ShellLink& link, const char* linkPath) = 0;
};

ShellApi& Shell();
// Puts shell in force (null: the Linux one again) and returns the one it replaces. The
// caller keeps ownership.
ShellApi* SetShell(ShellApi* shell);
ShellApi& LinuxShell();

// The Exec value of a desktop entry for a host program and its arguments (UTF-8).
std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& args);

class ScopedShell {
public:
    explicit ScopedShell(ShellApi& shell) : previous_(SetShell(&shell)) {}
    ~ScopedShell() { SetShell(previous_); }
    ScopedShell(const ScopedShell&) = delete;
    ScopedShell& operator=(const ScopedShell&) = delete;

private:
    ShellApi* previous_;
};

} // namespace platform

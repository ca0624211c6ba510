// ShellExecute over xdg-open and shell links as desktop entries.

#include "platform/CommandLine.h"
#include "platform/Cp1252.h"
#include "platform/DriveMap.h"
#include "platform/HostFs.h"
#include "platform/MachineProfile.h"
#include "platform/Shell.h"
#include "platform/Spawn.h"
#include "platform/Win32Error.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// "http://...", "mailto:...": a scheme of two or more characters before ':'.
bool IsAddress(std::string_view s) {
    size_t colon = s.find(':');
    // Needing two characters before the colon keeps drive paths out: in "C:\a.txt" it is at index
    // 1, in "mailto:x" at 6.
    if (colon == std::string_view::npos || colon < 2 ||
        !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool EqualCaseBlind(std::string_view a, std::string_view b) {
    return Cp1252EqualCaseBlind(a, b);
}

// A value of type string in a desktop entry.
std::string EscapeString(std::string_view s) {
    std::string out;
    // Works byte by byte, which leaves UTF-8 intact because its multi-byte sequences hold no ASCII
    // bytes.
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// One argument of Exec, before the string escapes.
std::string QuoteExecArgument(std::string_view arg) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string escaped;
    // An empty argument must be written as "", or it would vanish between the spaces.
    bool quote = arg.empty();
    for (char c : arg) {
        if (kReserved.find(c) != std::string_view::npos)
            quote = true;
        // A lone '%' starts a field code in Exec, so "100%" is written 100%%. This alone does not
        // call for quotes.
        if (c == '%')
            escaped += '%';
        // These four need a backslash inside quotes. All of them are in kReserved, so a backslash
        // is never added without the quotes around it.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    if (!quote)
        return escaped;
    return "\"" + escaped + "\"";
}

// Readers see either the old file or the whole new one, because the text goes to a temporary file
// that then replaces path. On failure the temporary file is removed and path is untouched.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
    // Beside the target, since rename works only within one file system.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return FailWithErrno(errno);
    // A short write counts as failure. mkstemp makes the file private to the user, so the wanted
    // mode is set before it gets its final name.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fchmod(fd, mode) == 0;
    // Saved at once, because close and unlink may change errno. Later steps replace it only if all
    // went well before, so the first error is reported.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return FailWithErrno(err);
    }
    return true;
}

class LinuxShellApi final : public ShellApi {
public:
    std::uint32_t ShellExecute(const char* verb, const char* file, const char* parameters,
                               const char* directory, int show) override;
    bool SaveShellLink(const ShellLink& link, const char* linkPath) override;
};

// Order matters: verb and file are checked first, then the special programs, then the document is
// resolved, and only then does test mode part from a real launch. Test mode thus reports the same
// missing files but starts nothing.
std::uint32_t LinuxShellApi::ShellExecute(const char* verb, const char* file,
                                          const char* parameters, const char* directory, int) {
    if (verb && *verb && !EqualCaseBlind(verb, "open"))
        return SE_ERR_NOASSOC;
    if (!file || !*file)
        return SE_ERR_FNF;
    // Appends one line of five tab-separated fields: verb, file, resolved target, parameters and
    // directory. Gives false when JT_SHELL_RECORD is unset or empty, or the stream has failed.
    auto record = [&](const std::string& target) {
        const char* where = std::getenv("JT_SHELL_RECORD");
        if (!where || !*where)
            return false;
        std::ofstream out(where, std::ios::app);
        out << Cp1252ToUtf8(verb && *verb ? verb : "open") << '\t' << Cp1252ToUtf8(file) << '\t'
            << target << '\t' << Cp1252ToUtf8(parameters ? parameters : "") << '\t'
            << Cp1252ToUtf8(directory ? directory : "") << '\n';
        return static_cast<bool>(out);
    };
    // The open-with chooser has no counterpart here: nothing can open the file that way.
    if (EqualCaseBlind(file, "rundll32.exe")) {
        if (TestMode())
            record("");
        return SE_ERR_NOASSOC;
    }
    // Notepad stands for the host's text viewer: its document opens as any other.
    const bool notepad = EqualCaseBlind(file, "notepad.exe");
    // The parameters are taken whole as one path, without splitting or removing quotes. Notepad
    // without a document ends in SE_ERR_FNF.
    const char* document = notepad ? parameters : file;
    if (!document || !*document)
        return SE_ERR_FNF;
    std::string target;
    if (IsAddress(document)) {
        target = Cp1252ToUtf8(document);
    } else {
        std::string full = document;
        // Only a relative name is joined: "a.txt" with directory "C:\docs" gives "C:\docs\a.txt".
        // A leading backslash already starts at the root.
        if (directory && *directory && !IsWindowsForm(full) && full.front() != '\\')
            full = std::string(directory) + "\\" + full;
        std::uint32_t error = 0;
        if (!HostPathOf(full.c_str(), &target, &error))
            return error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_PNF;
        if (::access(target.c_str(), F_OK) != 0)
            return SE_ERR_FNF;
    }
    if (TestMode()) {
        if (!std::getenv("JT_SHELL_RECORD") || !*std::getenv("JT_SHELL_RECORD"))
            return SE_ERR_NOASSOC;
        return record(target) ? kShellExecuteDone : SE_ERR_ACCESSDENIED;
    }
    pid_t pid = 0;
    // The target is an argument of its own and passes through no shell, so it needs no quoting.
    // Success means that xdg-open started, not that the document opened.
    if (SpawnProgram({"xdg-open", target}, "", &pid) != 0)
        return SE_ERR_NOASSOC;
    ReapLater(pid);
    return kShellExecuteDone;
}

bool LinuxShellApi::SaveShellLink(const ShellLink& link, const char* linkPath) {
    if (!linkPath || !*linkPath || link.path.empty())
        return Fail(ERROR_INVALID_PARAMETER);
    std::string windows = linkPath;
    // The ':' covers a path such as "C:App.lnk", where no backslash comes before the title.
    size_t slash = windows.find_last_of("\\:");
    std::string title = slash == std::string::npos ? windows : windows.substr(slash + 1);
    // The title is the tail of windows, so both lose the same four characters. "C:\Desk\App.LNK"
    // gives the title "App" and the file "C:\Desk\App.desktop".
    if (title.size() >= 4 && EqualCaseBlind(title.substr(title.size() - 4), ".lnk")) {
        title.resize(title.size() - 4);
        windows.resize(windows.size() - 4);
    }
    windows += ".desktop";
    std::string host, program, folder;
    std::uint32_t error = 0;
    // All paths are resolved before anything is written, so a bad one leaves no file behind.
    if (!HostPathOf(windows.c_str(), &host, &error))
        return Fail(error);
    if (!HostPathOf(link.path.c_str(), &program, &error))
        return Fail(error);
    if (!link.workingDirectory.empty() &&
        !HostPathOf(link.workingDirectory.c_str(), &folder, &error))
        return Fail(error);
    // The "x" stands in for the program name that a command line starts with, and is removed
    // again. It also ensures that there is a first element to erase.
    std::vector<std::string> args = SplitCommandLine("x " + link.arguments);
    args.erase(args.begin());
    for (std::string& a : args)
        a = Cp1252ToUtf8(a);
    std::string name = Cp1252ToUtf8(title);
    std::string text =
        "[Desktop Entry]\nVersion=1.0\nType=Application\nName=" + EscapeString(name) + "\n";
    if (!link.description.empty())
        text += "Comment=" + EscapeString(Cp1252ToUtf8(link.description)) + "\n";
    // Two layers, in this order: quoting for Exec, then escapes for the string value. The argument
    // a\b becomes "a\\b" and is written as "a\\\\b".
    text += "Exec=" + EscapeString(DesktopExecValue(program, args)) + "\n";
    if (!folder.empty())
        text += "Path=" + EscapeString(folder) + "\n";
    text += "Terminal=false\n";
    // Marked executable because some desktops start an entry only when it is.
    return WriteFileAtomically(host, text, 0755);
}

std::atomic<ShellApi*> current{nullptr};

} // namespace

// Gives the value before the string escapes, so whoever writes it into an entry must still apply
// them, as SaveShellLink does.
std::string DesktopExecValue(const std::string& program, const std::vector<std::string>& args) {
    std::string exec = QuoteExecArgument(program);
    for (const std::string& a : args) {
        exec += ' ';
        exec += QuoteExecArgument(a);
    }
    return exec;
}

ShellApi& LinuxShell() {
    static LinuxShellApi shell;
    return shell;
}

ShellApi& Shell() {
    ShellApi* s = current.load();
    return s ? *s : LinuxShell();
}

// Null brings back LinuxShell(). The previous shell is returned, never null, so that a caller can
// restore it.
ShellApi* SetShell(ShellApi* shell) {
    ShellApi* previous = current.exchange(shell);
    return previous ? previous : &LinuxShell();
}

} // namespace platform

/*
 * Reads the console byte by byte, answers window queries from the machine profile and restarts the
 * host through systemctl. Key and line reads share one unbuffered reader and flush stdout first,
 * so a pending prompt shows before the wait. A restart passes two gates, test mode and then the
 * profile, before any process is started.
 */
#include "platform/SessionServices.h"

#include "platform/MachineProfile.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Unbuffered, so that keys and lines read from one pipe keep their order.
int ReadByte() {
    unsigned char c = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1)
            return c;
        // A signal that interrupts the read is not the end of input; end of file and other errors
        // both give -1.
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

} // namespace

int ReadConsoleKey() {
    std::fflush(stdout);
    termios saved{};
    // A pipe or file has no terminal settings, so for those the mode is neither changed nor
    // restored.
    bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        // Without ICANON a key arrives before Enter is pressed; VMIN 1 with VTIME 0 blocks until
        // one byte is there.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    int c = ReadByte();
    if (tty)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return c;
}

std::optional<std::string> ReadConsoleLine() {
    std::fflush(stdout);
    std::string line;
    for (;;) {
        int c = ReadByte();
        // Input ending in "abc" without a newline still yields "abc"; the next call gives nullopt.
        if (c < 0)
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n')
            break;
        // Bytes past 4096 are read but dropped, so the next call starts on the next line.
        if (line.size() < 4096)
            line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool TopLevelWindowExists(std::string_view className, std::string_view title) {
    auto list = Machine().TestValue("windows");
    if (!list)
        return false;
    std::string_view rest = *list;
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The first bar splits the entry, so "A|b|c" means class "A" and title "b|c". An entry
        // without a bar is skipped.
        std::size_t bar = entry.find('|');
        if (bar == std::string_view::npos)
            continue;
        if (entry.substr(0, bar) == className && entry.substr(bar + 1) == title)
            return true;
    }
    return false;
}

bool EnableShutdownPrivilege() {
    return true;
}

RestartResult RestartMachine() {
    if (TestMode())
        return RestartResult::TestMode;
    if (!Machine().restart)
        return RestartResult::NotAllowed;
    std::fflush(nullptr);
    char prog[] = "systemctl";
    char verb[] = "reboot";
    char* argv[] = {prog, verb, nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0)
        return RestartResult::Failed;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A nonzero exit code or death by a signal counts as Failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RestartResult::Started
                                                         : RestartResult::Failed;
}

std::string RestartNotDoneText(RestartResult result) {
    switch (result) {
    case RestartResult::Started:
        return {};
    case RestartResult::NotAllowed:
        return "A restart is needed; this machine's profile does not allow restarts "
               "(restart = no).";
    case RestartResult::TestMode:
        return "A restart is needed; restarts are never made while JT_TEST is set.";
    default:
        return "A restart is needed; the restart request failed.";
    }
}

} // namespace platform

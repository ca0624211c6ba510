/*
 * Gives the console tests their host side: a drive D: over a temporary folder, disk tools, host
 * files and child processes. Tool commands go through RunCommand, while Spawn starts a program
 * directly with pipes for its input and output. RunProgram joins Spawn, ReadAll and Wait for
 * programs that run to their end; a test that holds a dialogue can use Spawn and ReadUntil and
 * must then close the pipes and wait itself.
 */
#include "tests/mountsh/MountshTestSupport.h"

#include "tests/support/TestEnv.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace mtest {

// extraProfile comes straight after the folder line, so text without a section header of its own
// continues [drive D].
std::string UseDriveD(const std::string& extraProfile) {
    std::string dir = jttest::MakeTempDir("drive_d");
    jttest::UseMachineProfile(jttest::DefaultProfileText() + "[drive D]\nfolder = " + dir + "\n" +
                              extraProfile);
    return dir;
}

// The variable is set in front of the command, so it holds for the first program of the line.
// Callers must quote names with spaces themselves.
int Tool(const std::string& command, std::string* output) {
    return jttest::RunCommand("MTOOLS_SKIP_CHECK=1 " + command, output);
}

int FsckFat(const std::string& path, std::string* output) {
    std::string out;
    int rc = Tool("fsck.fat -n " + path, &out);
    // The output is handed over before any return, so a caller can print it for each status.
    if (output)
        *output = out;
    // Status 1 means that something was found, so just this one is looked into; the others go back
    // as they are.
    if (rc != 1)
        return rc;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 tests how a line begins. One line outside this list is enough to
        // keep the status 1.
        bool expected = line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
                        line.rfind("Label in boot sector is '", 0) == 0 ||
                        line.find("Auto-removing label from boot sector.") != std::string::npos ||
                        line == "Leaving filesystem unchanged." || line.rfind(path + ":", 0) == 0;
        if (!expected)
            return rc;
    }
    return 0;
}

// Takes the low byte of each draw. The standard fixes the mt19937 sequence, so a seed gives the
// same bytes everywhere.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

void MakeSparseFile(const std::string& path, std::uint64_t size) {
    { std::ofstream(path, std::ios::binary); }
    // The file exists and is closed by now; truncate then extends it with a hole that reads as
    // zeros.
    if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        std::abort();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

// Opening empties an existing file first, so its new length is exactly that of data.
void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

Spawned Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& folder) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The child must not keep the writing end of its own input, or it would never see the end of
    // that input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    envText.emplace_back("JT_TEST=1");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The pointers are taken once envText is complete, because adding to it could move the
    // strings.
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    Spawned s;
    // posix_spawn returns an error number and not -1, so any non-zero result is turned into pid
    // -1.
    if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With out[1] still open here, ReadAll would wait
    // forever.
    close(in[0]);
    close(out[1]);
    s.in = in[1];
    s.out = out[0];
    return s;
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Reads one byte at a time so that nothing behind the wanted text is taken from the pipe; the next
// read goes on from there.
std::string ReadUntil(int fd, const std::string& wanted) {
    std::string text;
    char c;
    while (text.find(wanted) == std::string::npos && read(fd, &c, 1) == 1)
        text += c;
    return text;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A signal gives 1000 plus its number, for example 1011 for signal 11, which no exit code can
    // equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder, const std::string& input) {
    Spawned s = Spawn(program, args, folder);
    RunResult r;
    if (s.pid < 0)
        return r;
    if (!input.empty() && write(s.in, input.data(), input.size()) < 0)
        std::abort();
    // Closing the input tells the program that no more comes. The output is read before the wait,
    // since a program with a full pipe would not end.
    close(s.in);
    r.output = ReadAll(s.out);
    close(s.out);
    r.status = Wait(s.pid);
    return r;
}

std::string MaskTimings(const std::string& text) {
    // " in <s.mmm> seconds, <rate> bytes/sec." becomes fixed text.
    const std::string open = " in ", mid = " seconds, ", close = " bytes/sec.";
    std::string out;
    std::size_t at = 0;
    for (;;) {
        // Finds the end of a statistics part first and then looks back for the nearest " in ", so
        // an earlier " in " in the text is left alone. "9 bytes in 1.234 seconds, 7 bytes/sec."
        // becomes "9 bytes in T seconds, R bytes/sec."
        std::size_t end = text.find(close, at);
        std::size_t start = end == std::string::npos ? end : text.rfind(open, end);
        // Without a complete part behind at, the rest is copied unchanged. A missing mid is npos,
        // which is also greater than end.
        if (start == std::string::npos || start < at || text.find(mid, start) > end) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, start - at) + " in T seconds, R bytes/sec.";
        at = end + close.size();
    }
}

} // namespace mtest

#pragma once
// Shared pieces of the console tests: a drive D: over a temporary folder, real tools, and the
// console run as a subprocess.

#include <string>
#include <sys/types.h>
#include <vector>

namespace mtest {

// A new temporary folder mapped as drive D: (with C: as every test has it); returns its host path.
std::string UseDriveD(const std::string& extraProfile = "");

// Runs a test tool through the test environment's runner; *output receives its output.
int Tool(const std::string& command, std::string* output = nullptr);

// fsck.fat -n of an image: 0 when it finds nothing but a boot-sector label without its root
// entry (which is how Format leaves a volume: every root slot stays free); else its status.
int FsckFat(const std::string& path, std::string* output);

// Repeatable pseudo-random bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed);

// Creates a file of the given size (sparse) on the host.
void MakeSparseFile(const std::string& path, std::uint64_t size);
std::vector<std::uint8_t> ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& data);

struct Spawned {
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output and error
};
// Starts a program with argv in a folder, without a shell; the environment gets JT_TEST and
// the current JT_MACHINE.
Spawned Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& folder);
// Reads until the program closes its output.
std::string ReadAll(int fd);
// Reads until the text appears (or the output ends).
std::string ReadUntil(int fd, const std::string& text);
int Wait(pid_t pid);

struct RunResult {
    std::string output;
    int status = -1; // exit code 0..255
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder, const std::string& input = "");

// Statistics lines carry timings: they become "<n> bytes ... in T seconds, R bytes/sec.".
std::string MaskTimings(const std::string& text);

} // namespace mtest

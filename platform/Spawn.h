#pragma once
// Starting host programs without a shell: the one place that calls posix_spawn for the
// process and shell calls.

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts argv[0] (a host path, or a bare name looked up on PATH) with argv, in directory
// (empty: ours), with our environment. Returns 0 and the child's pid, or the errno.
int SpawnProgram(const std::vector<std::string>& argv, const std::string& directory, pid_t* pid);

// Reaps pid when it ends, on a thread of its own, so no zombie stays behind.
void ReapLater(pid_t pid);

} // namespace platform

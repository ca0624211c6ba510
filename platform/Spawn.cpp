/*
 * Starts programs by handing an argument vector straight to posix_spawn, so no shell splits or
 * expands the arguments. A caller that does not wait for the child can pass its pid to ReapLater.
 */
#include "platform/Spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform {

int SpawnProgram(const std::vector<std::string>& argv, const std::string& directory, pid_t* pid) {
    if (argv.empty())
        return EINVAL;
    std::vector<char*> args;
    // The pointers borrow argv's strings, which stay alive throughout the call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    bool bare = argv[0].find('/') == std::string::npos;
    int rc = bare ? ::posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ)
                  : ::posix_spawn(pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

void ReapLater(pid_t pid) {
    // The pid is captured by value because the detached thread outlives this call.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace platform

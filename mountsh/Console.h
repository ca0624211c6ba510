#pragma once
// The console program: banner, switches, default image, interpreter, exit code.

namespace mountsh {

int RunConsole(int argc, char** argv, char** envp);

} // namespace mountsh

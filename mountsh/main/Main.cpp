// mountshb and Mountsh: the same console, built twice; Mountsh reads input lines whole.

#include "mountsh/Console.h"
#include "mountsh/Interpreter.h"

int main(int argc, char** argv, char** envp) {
#ifdef JT_MOUNTSH_WHOLE_LINES
    mountsh::SetWholeLineMode(true);
#endif
    return mountsh::RunConsole(argc, argv, envp);
}

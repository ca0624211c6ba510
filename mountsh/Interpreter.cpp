/*
 * Runs command lines from a stack of input levels. RunInterpreter loads the environment, runs the
 * words it was given as a first line, then reads from the top level until the stack is empty.
 * ExecuteLine expands % references, splits the line into tokens in place and hands them to
 * DispatchCommand, which finds the handler in a list sorted by name. Handlers steer the loop
 * through the shared stack: Call pushes a level, Exit removes one, Goto moves the read position.
 * Results travel as return values and as the ERRORLEVEL entry of the environment.
 */
#include "mountsh/Interpreter.h"

#include "engine/support/ConsoleFileLib.h"
#include "engine/support/FileSysExtender.h"
#include "platform/ConsoleText.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace mountsh {
namespace {

// A constant initializer, so the head is ready before static COMMAND objects of whatever source
// file link themselves in.
COMMAND* commandHead = nullptr;
// Head of the stack of input levels. The constructors push and the destructor unlinks, so deleting
// a level is enough to return to the one below.
COMMAND_INPUT* inputTop = nullptr;
bool wholeLines = false;

std::vector<std::string> environment;
// Set when an entry is stored and cleared only by EnvClear; RunInterpreter reads it to decide
// whether ERRORLEVEL counts for its result.
bool environmentExists = false;

// Batch files larger than this are not read.
constexpr std::uint64_t kMaxBatchSize = 16u << 20;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t NameLength(const char* name) {
    const char* eq = std::strchr(name, '=');
    return eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
}

// The '=' must stand right after the name, so PATH does not match PATHEXT=.COM. The size test
// comes first to keep the index inside the entry.
bool EntryMatches(const std::string& entry, const char* name, std::size_t length) {
    return entry.size() > length && entry[length] == '=' &&
           strncasecmp(entry.c_str(), name, length) == 0;
}

// Compares without case while the list is in case-sensitive order, so the search cannot stop early
// at a larger name.
COMMAND* FindCommand(const char* name) {
    for (COMMAND* c = commandHead; c; c = c->next)
        if (strcasecmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// Joins with single spaces: SplitLine has already dropped the original white space, so wider gaps
// are not kept.
void JoinArgs(int argc, char** argv, int from) {
    std::string text;
    for (int i = from; i < argc; ++i) {
        if (i > from)
            text += ' ';
        text += argv[i];
    }
    OutLine(text.c_str());
}

// ---- batch-control and help commands ----

int CmdCall(int argc, char** argv) {
    // A batch that calls itself would otherwise stack levels until memory runs out.
    int depth = 0;
    for (COMMAND_INPUT* level = inputTop; level; level = level->next)
        ++depth;
    if (depth >= kMaxInputLevels) {
        OutLine("ERROR:  Batch files nested too deeply (more than 32 levels); all input ends.");
        AbortAllInput();
        return -1;
    }
    // Without arguments the count is 0 and CallBatch puts a console level on top. Success only
    // pushes the level; its lines run once control is back in the RunInterpreter loop.
    if (!CallBatch(argc - 1, argv + 1)) {
        Out("ERROR:  Unable to open batch file ");
        OutLine(argc > 1 ? argv[1] : "");
        return -1;
    }
    return 0;
}

// Removes only the top level, so a called batch returns to its caller. The current ERRORLEVEL goes
// back as the result, which lets RunInterpreter return it once no level is left.
int CmdExit(int, char**) {
    if (COMMAND_INPUT* top = inputTop)
        delete top;
    return GetErrorLevel();
}

int CmdEcho(int argc, char** argv) {
    if (argc == 1) {
        Out("Echo is ");
        OutLine(!inputTop || inputTop->echo ? "ON" : "OFF");
    } else if (argc == 2 && (strcasecmp(argv[1], "ON") == 0 || strcasecmp(argv[1], "OFF") == 0)) {
        // The switch belongs to the top level, so a called batch that turns echo off leaves its
        // caller's setting alone.
        if (inputTop)
            inputTop->echo = strcasecmp(argv[1], "ON") == 0;
    } else {
        JoinArgs(argc, argv, 1);
    }
    return 0;
}

int CmdRem(int, char**) {
    return 0;
}

int CmdPause(int argc, char** argv) {
    if (argc > 1)
        JoinArgs(argc, argv, 1);
    else
        OutLine("Press Enter to continue.");
    char answer[10];
    // The answer comes from standard input even inside a batch. Clearing the end-of-file state
    // keeps it from sticking to later console reads.
    if (!std::fgets(answer, sizeof answer, stdin))
        std::clearerr(stdin);
    return 0;
}

int CmdGoto(int argc, char** argv) {
    if (argc < 2) {
        OutLine("ERROR: Invalid syntax for GoTo.");
        AbortAllInput();
        return -1;
    }
    COMMAND_INPUT* top = inputTop;
    // Outside a batch there is nothing to rewind, so the command does nothing and succeeds.
    if (!top || !top->IsBatch())
        return 0;
    top->Rewind();
    // A separate buffer, since argv[1] points into the line being executed and is still needed for
    // each comparison.
    char line[kLineSize];
    while (top->ReadLine(line, kLineSize, false)) {
        const char* p = line;
        while (IsSpace(*p))
            ++p;
        if (*p != ':')
            continue;
        ++p;
        while (IsSpace(*p))
            ++p;
        const char* end = p;
        while (*end && !IsSpace(*end))
            ++end;
        std::string label(p, end);
        // On a match the read position stands just after the label line, and the main loop goes on
        // from there. The search starts at the top, so the first of two equal labels wins.
        if (strcasecmp(label.c_str(), argv[1]) == 0)
            return 0;
    }
    Out("ERROR: Unable to find label ");
    OutLine(argv[1]);
    AbortAllInput();
    return -1;
}

int CmdIf(int argc, char** argv) {
    int result = 0;
    if (argc < 4 || (std::strcmp(argv[2], "==") != 0 && std::strcmp(argv[2], "!=") != 0)) {
        OutLine("ERROR: Invalid syntax for If.");
        result = -1;
    } else {
        bool holds = strcasecmp(argv[1], argv[3]) == 0;
        if (argv[2][0] == '!')
            holds = !holds;
        // The first four tokens are If, the two expressions and the operator; the rest is a
        // command of its own. "If a == A Echo yes" has 6 tokens, so 2 go on: Echo and yes.
        if (holds)
            result = DispatchCommand(argc - 4, argv + 4);
    }
    // A syntax error or a failing nested command ends every input level, not only the current
    // batch.
    if (result != 0)
        AbortAllInput();
    return result;
}

void AppendBounded(std::string& value, const char* text) {
    // Caps the value at 399 characters and drops the excess: with 395 present and 10 more offered,
    // 4 are added. RunInterpreter relies on this cap when it copies the joined words into its line
    // buffer.
    std::size_t room = kLineSize - 1 > value.size() ? kLineSize - 1 - value.size() : 0;
    value.append(text, std::min(room, std::strlen(text)));
}

int CmdSet(int argc, char** argv) {
    if (argc == 1) {
        for (const std::string& entry : environment)
            OutLine(entry.c_str());
        return 0;
    }
    std::string value;
    bool assign = false;
    int rest = 0;
    if (const char* eq = std::strchr(argv[1], '=')) {
        AppendBounded(value, eq + 1);
        assign = true;
        rest = 2;
    } else if (argc > 2 && argv[2][0] == '=') {
        AppendBounded(value, argv[2] + 1);
        assign = true;
        rest = 3;
    }
    if (assign) {
        for (int i = rest; i < argc; ++i)
            AppendBounded(value, argv[i]);
        // argv[1] may still be the whole NAME=value token; EnvSet reads the name only up to the
        // '='. An empty value removes the variable.
        if (!EnvSet(argv[1], value.c_str())) {
            OutLine("ERROR:  Unable to update environment.");
            return -1;
        }
        return 0;
    }
    if (argc == 2) {
        const char* v = EnvGet(argv[1]);
        std::string line = std::string(argv[1]) + "=" + (v ? v : "");
        OutLine(line.c_str());
        return 0;
    }
    OutLine("ERROR:  Invalid syntax for Set.");
    return -1;
}

int CmdHelp(int argc, char** argv) {
    if (argc < 2) {
        ListCommands();
        return 0;
    }
    COMMAND* c = FindCommand(argv[1]);
    if (!c) {
        Out("ERROR:  Invalid command specified.\n");
        return -1;
    }
    Out(c->help ? c->help : "No help available for the specified command.\n");
    return 0;
}

COMMAND callCommand("Call",
                    "Execute commands from batch file.\nSyntax: Call <BatchFile> [Args...]\n",
                    CmdCall, kBatchControl);
COMMAND echoCommand("Echo",
                    "Echo text or control echo of batch file lines.\nSyntax: Echo [On | Off | "
                    "<Text>]\nExample:\n   Echo ON = Turns on echo.\n   Echo OFF = Turns off "
                    "echo.\n   Echo <text> = Displays text.\n   Echo = Displays echo state.\n",
                    CmdEcho, kBatchControl);
COMMAND exitCommand("Exit", "End processing of batch file.\n", CmdExit, kBatchControl);
COMMAND gotoCommand("Goto",
                    "Branch to new position in batch file.\nSyntax: Goto <Label>\nExample: "
                    "\"Goto LABEL\" Branch execution to line beginning ':LABEL'.\n",
                    CmdGoto, kBatchControl);
// Has no kBatchControl flag, so its result is stored: Help with an unknown command name sets
// ERRORLEVEL to 255.
COMMAND helpCommand("Help",
                    "List available commands or help on individual commands.\nSyntax: Help "
                    "[Command]\n",
                    CmdHelp, 0);
COMMAND ifCommand("If",
                  "Execute specified command if expr1 is same as expr2.\nCompare is case "
                  "insensitive.\nSyntax: If <Expr1> <== or !=> <Expr2> <Command> "
                  "[CommandArgs...]\n",
                  CmdIf, kBatchControl);
COMMAND pauseCommand("Pause",
                     "Pause command processing till return pressed.\nSyntax: Pause [Text]\n",
                     CmdPause, kBatchControl);
COMMAND remCommand("Rem", "Remark.\n", CmdRem, kBatchControl);
COMMAND setCommand("Set", "Assign value to environment variable.\nSyntax: Set <Variable>=[Value]\n",
                   CmdSet, kBatchControl);

} // namespace

void Out(const char* text) {
    platform::ConsoleWrite(stdout, text, platform::ConsoleCodePage::Ansi);
}

void OutLine(const char* text) {
    platform::ConsoleWrite(stdout, std::string(text) + "\n", platform::ConsoleCodePage::Ansi);
}

void OutOem(std::string_view bytes) {
    platform::ConsoleWrite(stdout, bytes, platform::ConsoleCodePage::Oem);
}

COMMAND::COMMAND(const char* n, const char* h, CommandHandler fn, std::uint32_t f)
    : name(n), help(h), handler(fn), flags(f) {
    // Walks to the first larger name and links in before it. Equal names keep their order of
    // registration, so FindCommand returns the earlier one.
    COMMAND** link = &commandHead;
    while (*link && std::strcmp((*link)->name, name) <= 0)
        link = &(*link)->next;
    next = *link;
    *link = this;
}

COMMAND::~COMMAND() {
    for (COMMAND** link = &commandHead; *link; link = &(*link)->next)
        if (*link == this) {
            *link = next;
            break;
        }
}

COMMAND* FirstCommand() {
    return commandHead;
}

COMMAND_INPUT::COMMAND_INPUT() : isConsole_(true) {
    prompt = true;
    echo = false;
    next = inputTop;
    inputTop = this;
}

COMMAND_INPUT::COMMAND_INPUT(int count, char** arguments) : isConsole_(false) {
    // Pushed before the file is opened, so a level that fails to load is on the stack too and must
    // be deleted by whoever finds IsOpen() false.
    next = inputTop;
    inputTop = this;
    if (count < 1 || !arguments[0])
        return;
    FILEHANDLE* file = fsxOpenReadOnly(arguments[0]);
    if (!file)
        return;
    std::uint64_t size = file->GetSize();
    bool ok = size <= kMaxBatchSize;
    if (ok && size > 0) {
        std::string raw(static_cast<std::size_t>(size), '\0');
        std::uint32_t done = 0;
        ok = file->Seek(0, 0) && file->Read(raw.data(), static_cast<std::uint32_t>(size), &done) &&
             done == size;
        // Text mode: a carriage return before a line feed is dropped.
        for (std::size_t i = 0; ok && i < raw.size(); ++i)
            if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
                text_ += raw[i];
    }
    // Released before the result is tested, so a failed read gives the handle back as well.
    file->Release();
    if (!ok)
        return;
    // A batch file written as UTF-8 reads as what was typed; others are ANSI already.
    text_ = platform::ConsoleInputToAnsi(text_);
    loaded_ = true;
    prompt = false;
    echo = true;
    std::size_t used = 0;
    // The arguments point into the caller's line buffer, which the next line overwrites, so they
    // are copied into args_. Each copy keeps one byte for its terminator: with 395 bytes used, a
    // 10-character argument is cut to 4.
    for (int i = 0; i < count && argc < 16 && used < sizeof args_; ++i) {
        std::size_t room = sizeof args_ - used;
        std::size_t n = std::min(std::strlen(arguments[i]), room - 1);
        std::memcpy(args_ + used, arguments[i], n);
        args_[used + n] = 0;
        argv[argc++] = args_ + used;
        used += n + 1;
    }
}

COMMAND_INPUT::~COMMAND_INPUT() {
    for (COMMAND_INPUT** link = &inputTop; *link; link = &(*link)->next)
        if (*link == this) {
            *link = next;
            break;
        }
}

bool COMMAND_INPUT::ReadLine(char* line, int size, bool whole) {
    if (ended_)
        return false;
    if (isConsole_) {
        if (!std::fgets(line, size, stdin)) {
            // Without this, an end of file seen by one console level would stick to standard input
            // and could end the next one at once.
            std::clearerr(stdin);
            return false;
        }
        std::size_t n = std::strlen(line);
        if (whole && n == static_cast<std::size_t>(size - 1) && line[n - 1] != '\n') {
            ended_ = true;
            return false;
        }
        // Typed text is UTF-8; never longer in the ANSI code page. A character cut at the end
        // of a piece leaves that piece as its bytes.
        std::string ansi = platform::ConsoleInputToAnsi(line);
        std::memcpy(line, ansi.c_str(), ansi.size() + 1);
        return true;
    }
    if (offset_ >= text_.size())
        return false;
    std::size_t n = 0;
    // Stops after a line feed or at size - 1 characters. A longer line is then returned in pieces
    // over several calls, unless whole lines are asked for.
    while (offset_ < text_.size() && n < static_cast<std::size_t>(size - 1)) {
        char c = text_[offset_++];
        line[n++] = c;
        if (c == '\n')
            break;
    }
    line[n] = 0;
    // A full buffer without a line feed means the line goes on, unless the text ends right there:
    // a last line of exactly 399 characters is still accepted. Once set, ended_ makes later reads
    // fail too.
    if (whole && n == static_cast<std::size_t>(size - 1) && line[n - 1] != '\n' &&
        offset_ < text_.size()) {
        ended_ = true;
        return false;
    }
    return true;
}

COMMAND_INPUT* TopInput() {
    return inputTop;
}

void SetWholeLineMode(bool whole) {
    wholeLines = whole;
}
bool WholeLineMode() {
    return wholeLines;
}

bool EnvSet(const char* name, const char* value) {
    if (!name)
        return false;
    std::size_t length = NameLength(name);
    // The old entry goes first, so a name occurs once at most and an empty or null value amounts
    // to removal.
    std::erase_if(environment,
                  [&](const std::string& entry) { return EntryMatches(entry, name, length); });
    if (!value || !*value)
        return true;
    environment.push_back(std::string(name, length) + "=" + value);
    environmentExists = true;
    return true;
}

// The result points into the stored entry, so it must be used or copied before the next EnvSet or
// EnvClear.
const char* EnvGet(const char* name) {
    if (!name)
        return nullptr;
    std::size_t length = NameLength(name);
    for (const std::string& entry : environment)
        if (EntryMatches(entry, name, length))
            return entry.c_str() + length + 1;
    return nullptr;
}

void EnvClear() {
    environment.clear();
    environmentExists = false;
}

const std::vector<std::string>& EnvEntries() {
    return environment;
}

// Only the low 8 bits are kept, so a handler's -1 is stored as 255. As an ordinary variable, it
// can be read in a batch as %ERRORLEVEL%.
void SetErrorLevel(int result) {
    EnvSet("ERRORLEVEL", std::to_string(result & 0xFF).c_str());
}

int GetErrorLevel() {
    const char* v = EnvGet("ERRORLEVEL");
    return std::atoi(v ? v : "0");
}

bool CallBatch(int count, char** arguments) {
    if (count == 0) {
        // The pointer is not kept: the constructor has put the level on the stack, and the code
        // that pops it deletes it.
        new COMMAND_INPUT();
        return true;
    }
    auto* level = new COMMAND_INPUT(count, arguments);
    if (!level->IsOpen()) {
        delete level;
        return false;
    }
    return true;
}

void AbortAllInput() {
    // The destructor moves inputTop to the next level, which is what brings this loop to its end.
    while (inputTop)
        delete inputTop;
}

void ExpandLine(char* line, int size) {
    char* pos = std::strchr(line, '%');
    while (pos) {
        std::size_t at = static_cast<std::size_t>(pos - line);
        std::string value;
        bool found = false;
        if (pos[1] == '%') {
            // Drops one of the two signs and searches on behind the other, so "100%%" becomes
            // "100%" and the kept sign starts no new reference.
            std::memmove(pos, pos + 1, std::strlen(pos + 1) + 1);
            pos = std::strchr(pos + 1, '%');
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(pos[1]))) {
            int d = pos[1] - '0';
            // The two characters go even when there is no such argument, so a missing %5 expands
            // to nothing.
            std::memmove(pos, pos + 2, std::strlen(pos + 2) + 1);
            if (inputTop && d < inputTop->argc) {
                value = inputTop->argv[d];
                found = true;
            }
        } else {
            char* close = std::strchr(pos + 1, '%');
            // Without a closing sign, the rest of the line is taken as the name and removed.
            std::string name = close ? std::string(pos + 1, close) : std::string(pos + 1);
            char* after = close ? close + 1 : pos + std::strlen(pos);
            std::memmove(pos, after, std::strlen(after) + 1);
            if (const char* v = EnvGet(name.c_str())) {
                value = v;
                found = true;
            }
        }
        if (found && !value.empty()) {
            std::size_t a = value.size();
            std::size_t s = static_cast<std::size_t>(size);
            // First the value is cut to the space behind its position, then the tail of the line
            // to what remains. With size 400, a 390-character line and a 20-character value, the
            // line is cut to 379, giving 399 plus the terminator.
            if (at + a >= s)
                a = s - at - 1;
            std::size_t length = std::strlen(line);
            if (length + a >= s) {
                line[s - a - 1] = 0;
                length = s - a - 1;
            }
            std::memmove(line + at + a, line + at, length - at + 1);
            std::memcpy(line + at, value.data(), a);
            // Steps past the inserted text, so a % inside a value is not expanded again.
            at += a;
        }
        pos = std::strchr(line + at, '%');
    }
}

// Ends tokens by writing zeros into the line, so they live only as long as that buffer is
// unchanged. Words after the fifteenth are dropped.
int SplitLine(char* line, char** tokens) {
    char* p = line;
    while (IsSpace(*p))
        ++p;
    if (*p == ':')
        return -1;
    int count = 0;
    while (*p && count < 15) {
        tokens[count++] = p;
        while (*p && !IsSpace(*p))
            ++p;
        if (!*p)
            break;
        *p++ = 0;
        while (IsSpace(*p))
            ++p;
    }
    return count;
}

int ExecuteLine(char* line, int size) {
    ExpandLine(line, size);
    char* tokens[16] = {};
    int count = SplitLine(line, tokens);
    if (count < 0)
        return 0;
    return DispatchCommand(count, tokens);
}

int DispatchCommand(int argc, char** argv) {
    if (argc <= 0) {
        SetErrorLevel(0);
        return 0;
    }
    COMMAND* command = FindCommand(argv[0]);
    int result = 0;
    if (!command) {
        Out("ERROR:  Invalid command specified.\n");
        // A lone -?, -h or /h prints the help text instead of running the command, and the result
        // stays 0.
        result = -1;
    } else if (argc == 2 && std::strlen(argv[1]) == 2 && (argv[1][0] == '-' || argv[1][0] == '/') &&
               (argv[1][1] == '?' || argv[1][1] == 'H' || argv[1][1] == 'h')) {
        Out(command->help ? command->help : "No help available for the specified command.\n");
    } else if (command->handler) {
        result = command->handler(argc, argv);
    }
    // Batch-control commands leave ERRORLEVEL alone, so a batch can still test the result of an
    // earlier command after a Rem or Echo. An unknown command stores 255.
    if (!command || !(command->flags & kBatchControl))
        SetErrorLevel(result);
    return result;
}

int RunInterpreter(int count, char** words, char** env, const char* prompt) {
    for (char** e = env; e && *e; ++e) {
        const char* entry = *e;
        const char* search = entry[0] == '=' ? entry + 1 : entry;
        const char* eq = std::strchr(search, '=');
        std::string name = eq ? std::string(search, eq) : std::string(search);
        if (entry[0] == '=')
            name = "=" + name;
        EnvSet(name.c_str(), eq ? eq + 1 : "");
    }
    char line[kLineSize] = {};
    std::string joined;
    for (int i = 0; i < count; ++i) {
        std::string piece;
        if (i > 0)
            piece += ' ';
        piece += words[i];
        AppendBounded(joined, piece.c_str());
    }
    std::memcpy(line, joined.c_str(), joined.size() + 1);
    int result = ExecuteLine(line, kLineSize);
    while (COMMAND_INPUT* top = inputTop) {
        // A break ends only the top level; the loop then polls again before it reads from the
        // level below.
        if (osPollBreak()) {
            delete top;
            continue;
        }
        if (top->prompt)
            Out(prompt ? prompt : ">");
        if (!top->ReadLine(line, kLineSize, wholeLines)) {
            // Batch-control commands do not store their result, so a failure in the last line of
            // the level is recorded here for the level below.
            delete top;
            if (result != 0)
                SetErrorLevel(result);
            continue;
        }
        // Skipped before DispatchCommand, which would reset ERRORLEVEL to 0 for a line without
        // tokens.
        if (line[0] == 0 || line[0] == '\n')
            continue;
        // Shows the line as read, before % expansion. The last line of a batch may lack its line
        // feed, so whole-line mode adds one.
        if (top->echo) {
            Out(line);
            if (wholeLines && line[std::strlen(line) - 1] != '\n')
                Out("\n");
        }
        // The command may delete the level that top points to, so the loop fetches inputTop afresh
        // on each round.
        result = ExecuteLine(line, kLineSize);
    }
    if (environmentExists) {
        // A last command that succeeds does not hide an earlier failure still held in ERRORLEVEL.
        // It must be read before EnvClear drops it.
        if (result == 0)
            result = GetErrorLevel();
        EnvClear();
    }
    return result;
}

void ListCommands() {
    Out("Valid commands are:\n");
    for (COMMAND* c = commandHead; c; c = c->next) {
        std::string line = std::string("    ") + c->name + "\n";
        Out(line.c_str());
    }
}

void PrintUsage() {
    Out("Syntax:\n    Mountsh [-<Switch>...] [<Command> [-<h|?> | <Parameters...>]]\n"
        "        -f<FileName> = Mount image file. Repeat switch for additional images.\n"
        "        -h,-? = Show help message.\n"
        "        -e = Environment. Load internal environment from system.\n"
        "             Environment variables can be manipulated with SET command.\n\n"
        "    Type \"Mountsh Help\" to view list of commands.\n"
        "    Type \"Mountsh <Command> -h\" to view command specific help.\n\n"
        "    If no command specified, console mode is entered.\n"
        "    If no image file mounted, a file named \"Image.img\" if exist\n"
        "        in current directory will be mounted.\n");
}

} // namespace mountsh

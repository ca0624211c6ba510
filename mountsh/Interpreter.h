#pragma once
// The console's command table, its line interpreter with % expansion, input levels (the
// console and batch files), the private environment and the ERRORLEVEL convention.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mountsh {

using CommandHandler = int (*)(int argc, char** argv);

enum : std::uint32_t { kBatchControl = 0x1 };

// One entry of the command table; static objects register themselves in name order.
class COMMAND {
public:
    COMMAND(const char* name, const char* help, CommandHandler handler, std::uint32_t flags);
    ~COMMAND();
    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

    COMMAND* next = nullptr;
    const char* name;
    const char* help;
    CommandHandler handler;
    std::uint32_t flags;
};

COMMAND* FirstCommand();

// One input level: the console (standard input) or a batch file read whole.
class COMMAND_INPUT {
public:
    // A console level.
    COMMAND_INPUT();
    // A batch level; argv[0] is the batch file. IsOpen() tells whether it could be read.
    COMMAND_INPUT(int argc, char** argv);
    ~COMMAND_INPUT();
    COMMAND_INPUT(const COMMAND_INPUT&) = delete;
    COMMAND_INPUT& operator=(const COMMAND_INPUT&) = delete;

    bool IsOpen() const { return isConsole_ || loaded_; }
    bool IsBatch() const { return !isConsole_; }
    // Reads one line of at most 399 characters (with its line feed). False at the end.
    bool ReadLine(char* line, int size, bool whole);
    void Rewind() { offset_ = 0; }

    COMMAND_INPUT* next = nullptr;
    int argc = 0;
    const char* argv[16] = {};
    bool prompt = false;
    bool echo = false;

private:
    bool isConsole_;
    bool loaded_ = false;
    bool ended_ = false;
    std::string text_;
    std::size_t offset_ = 0;
    char args_[400] = {};
};

COMMAND_INPUT* TopInput();

constexpr int kLineSize = 400;
// Input levels (the console and nested Call levels) that may stand at once.
constexpr int kMaxInputLevels = 32;

// The Mountsh build reads lines whole (a line too long ends its level).
void SetWholeLineMode(bool whole);
bool WholeLineMode();

bool EnvSet(const char* name, const char* value);
const char* EnvGet(const char* name);
void EnvClear();
const std::vector<std::string>& EnvEntries();
void SetErrorLevel(int result);
int GetErrorLevel();

bool CallBatch(int count, char** arguments);
void AbortAllInput();

// % expansion in place; the top input level gives %0 to %9.
void ExpandLine(char* line, int size);
// Splits at white space into at most 15 tokens; 0 for an empty line; -1 for a label line.
int SplitLine(char* line, char** tokens);
int ExecuteLine(char* line, int size);
int DispatchCommand(int argc, char** argv);
int RunInterpreter(int count, char** words, char** environment, const char* prompt);

void ListCommands();
void PrintUsage();

// Writes a text and flushes standard output.
void Out(const char* text);
void OutLine(const char* text);
// Writes bytes of the OEM code page (the console's line-drawing characters).
void OutOem(std::string_view bytes);

} // namespace mountsh

#pragma once
// The console the boot tools talk through, the error display, and the way a fatal error ends
// the program (an exception that the program's main turns into the exit code).

#include "boottools/TextFormatter.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace boottools {

class BootConsole {
public:
    virtual ~BootConsole() = default;
    // Writes the text unchanged.
    virtual void Put(std::string_view text) = 0;
    // One key without echo; -1 once input has ended.
    virtual int ReadKey() = 0;
    // One line; nullopt once input has ended.
    virtual std::optional<std::string> ReadLine() = 0;
};

// Standard output and the session's console input.
class StdConsole : public BootConsole {
public:
    void Put(std::string_view text) override;
    int ReadKey() override;
    std::optional<std::string> ReadLine() override;
};

// Ends the program with an exit code; thrown by a fatal error or a flow that stops.
struct BootExit {
    int code;
};

// "Error #<8000+row>" and the row's text (or the format filled with the arguments), then
// "Press any key..." and a key. Fatal: throws BootExit{row}.
void ShowError(BootConsole& con, int row, bool fatal, std::span<const FmtArg> args = {});
inline void ShowError(BootConsole& con, int row, bool fatal, std::initializer_list<FmtArg> args) {
    ShowError(con, row, fatal, std::span<const FmtArg>(args.begin(), args.size()));
}

// Writes a numbered message, formatted with the arguments when it has any.
void PutMessage(BootConsole& con, int number, std::initializer_list<FmtArg> args = {});

// The decimal value at the start of a text as the C library reads it (0 for none), clamped to
// the int range.
int DecimalValue(std::string_view text);

// Whether two texts are equal without regard to case (ASCII letters).
bool SameTextBlind(std::string_view a, std::string_view b);

} // namespace boottools

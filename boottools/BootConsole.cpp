/*
 * Carries the boot tools' messages and keys between the program and the platform console, and
 * turns a fatal error into a BootExit exception. ShowError and PutMessage fetch texts by number
 * and write through whichever BootConsole they are given. The two text helpers at the end keep no
 * state and need no console.
 */
#include "boottools/BootConsole.h"

#include "boottools/BootMessages.h"
#include "platform/ConsoleText.h"
#include "platform/SessionServices.h"

#include <cctype>
#include <cstdio>

namespace boottools {

void StdConsole::Put(std::string_view text) {
    // The texts (labels too, turned into Latin-1) are in the ANSI code page.
    platform::ConsoleWrite(stdout, text, platform::ConsoleCodePage::Ansi);
}

int StdConsole::ReadKey() {
    return platform::ReadConsoleKey();
}

std::optional<std::string> StdConsole::ReadLine() {
    return platform::ReadConsoleLine();
}

void ShowError(BootConsole& con, int row, bool fatal, std::span<const FmtArg> args) {
    std::string text = FormatString(GetMessage(kMsgErrorNumber), {8000 + row});
    std::string_view rowText = GetErrorText(row);
    if (args.empty())
        text += rowText;
    else
        text += FormatString(rowText, args);
    // Only the error text is cut; the key prompt is written separately and stays whole.
    if (text.size() > kTextLimit)
        text.resize(kTextLimit);
    con.Put("\r\n\n");
    con.Put(text);
    con.Put(GetMessage(kMsgPressAnyKey));
    con.ReadKey();
    // Thrown after the key, so the user has seen the text; a fatal call never returns.
    if (fatal)
        throw BootExit{row};
}

void PutMessage(BootConsole& con, int number, std::initializer_list<FmtArg> args) {
    if (args.size() == 0)
        con.Put(GetMessage(number));
    else
        con.Put(FormatString(GetMessage(number), args));
}

int DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Holding the value at 2147483648 stops long digit strings from overflowing. Negated it is
        // exactly the smallest int; positive it drops to 2147483647 below.
        if (v > 0x7FFFFFFFLL)
            v = 0x80000000LL;
    }
    if (negative)
        v = -v;
    if (v > 0x7FFFFFFFLL)
        v = 0x7FFFFFFFLL;
    return static_cast<int>(v);
}

bool SameTextBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace boottools

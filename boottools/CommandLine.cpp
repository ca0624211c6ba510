/*
 * Keeps a table of switches and matches a program's arguments against it. Switches are registered
 * first, then Parse records the bit of each match and the text after a colon, which Has and Value
 * answer from. An unknown argument or a help switch makes Parse print the usage screen, built from
 * the same table, and return false. Invalid tells these two cases apart.
 */
#include "boottools/CommandLine.h"

#include "boottools/BootMessages.h"

#include <cctype>

namespace boottools {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes from 0x80 up can have as plain char.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

CommandLine::CommandLine(std::string_view title, std::string_view description)
    : title_(title), description_(description) {}

// A colon in the name marks a switch that takes a value; what follows it is only shown in the
// usage text. The order of registration is also the order of matching and of display.
void CommandLine::AddSwitch(std::string_view name, std::uint32_t bit, std::string_view help,
                            bool shown) {
    switches_.push_back(Switch{std::string(name), bit, std::string(help), shown});
}

// Goes through all entries without stopping, so after /P:1 /P:2 the answer is "2".
std::string CommandLine::Value(std::uint32_t bit) const {
    std::string v;
    for (const auto& [b, text] : values_)
        if (b == bit)
            v = text;
    return v;
}

bool CommandLine::Parse(BootConsole& con, const std::vector<std::string>& args) {
    args_.clear();
    invalid_ = false;
    for (const auto& a : args)
        args_.push_back(Upper(a));
    program_.clear();
    if (!args.empty()) {
        std::string_view a0 = args[0];
        // Reduces a path such as C:\TOOLS\boot.exe to BOOT.EXE; a name without a separator is
        // taken whole.
        std::size_t slash = a0.find_last_of("\\/");
        program_ = Upper(slash == std::string_view::npos ? a0 : a0.substr(slash + 1));
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        const Switch* found = nullptr;
        std::string value;
        if (!arg.empty() && (arg[0] == '/' || arg[0] == '-')) {
            std::string_view rest = arg.substr(1);
            for (const auto& sw : switches_) {
                // For "P:number" the colon is at 1, so /P:2 matches on "P:" and leaves the value
                // "2". /P alone is too short and matches nothing, while /P: matches with an empty
                // value. Names without a colon must equal the whole text.
                std::size_t colon = sw.name.find(':');
                if (colon == std::string::npos) {
                    if (SameTextBlind(rest, sw.name)) {
                        found = &sw;
                        break;
                    }
                } else if (rest.size() > colon &&
                           SameTextBlind(rest.substr(0, colon + 1), sw.name.substr(0, colon + 1))) {
                    found = &sw;
                    value = std::string(rest.substr(colon + 1));
                    break;
                }
            }
        }
        // The first unmatched argument ends parsing, and those after it are not examined.
        if (!found) {
            invalid_ = true;
            con.Put(FormatString(GetMessage(kMsgInvalidParameter), {arg}));
            ShowUsage(con);
            return false;
        }
        given_ |= found->bit;
        if (found->name.find(':') != std::string::npos)
            values_.emplace_back(found->bit, value);
    }
    // Checked after the loop, so a command line with both a help switch and an unknown argument
    // counts as invalid.
    if (given_ & helpMask_) {
        ShowUsage(con);
        return false;
    }
    return true;
}

void CommandLine::ShowUsage(BootConsole& con) const {
    con.Put(FormatString("\r\n%s1\r\n", {title_}));
    con.Put("\r\n");
    con.Put(description_);
    con.Put("\r\n");
    std::string name = program_;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    con.Put(FormatString(GetMessage(kMsgUsage), {name}));
    // Switches registered as not shown are left out here and below, though Parse accepts them all
    // the same.
    for (const auto& sw : switches_)
        if (sw.shown)
            con.Put(FormatString("[/%s1]", {sw.name}));
    con.Put(GetMessage(kMsgSwitches));
    for (const auto& sw : switches_) {
        if (!sw.shown)
            continue;
        std::string_view help = sw.help;
        // Help texts may span several lines: the first goes beside the switch, the others are
        // indented beneath it. When no line break remains, end is npos, substr takes the rest and
        // the loop stops.
        std::size_t end = help.find("\r\n");
        con.Put(FormatString("\t   /%-10s1%s2\r\n", {sw.name, help.substr(0, end)}));
        while (end != std::string_view::npos) {
            help = help.substr(end + 2);
            end = help.find("\r\n");
            std::string_view line = help.substr(0, end);
            con.Put(FormatString("\t\t      %s1\r\n", {line}));
        }
    }
    con.Put("\r\n");
    con.Put("\r\n");
}

CommandLine CommandLine::ForBootSelector() {
    CommandLine cl(GetMessage(kMsgTitle), GetMessage(kMsgDescription));
    cl.AddSwitch("A", kSwActiveOnly, GetMessage(kMsgHelpActive), true);
    cl.AddSwitch(GetMessage(kMsgSwitchP), kSwPartition, GetMessage(kMsgHelpP), true);
    cl.AddSwitch("S", kSwShow, GetMessage(kMsgHelpShow), true);
    cl.AddSwitch(GetMessage(kMsgSwitchV), kSwLabel, GetMessage(kMsgHelpV), true);
    cl.AddSwitch("?", kSwHelp, GetMessage(kMsgHelpHelp), true);
    // Shares its bit with "?", so both ask for help, but only "?" appears on the usage screen.
    cl.AddSwitch("H", kSwHelp, GetMessage(kMsgHelpHelp), false);
    cl.AddSwitch("INST", kSwInst, GetMessage(kMsgHelpInst), false);
    cl.AddSwitch("RESCUE", kSwRescue, GetMessage(kMsgHelpRescue), false);
    cl.AddSwitch("M", kSwMultiple, GetMessage(kMsgHelpMulti), false);
    cl.AddSwitch("OS", kSwOs, GetMessage(kMsgHelpOs), false);
    cl.SetHelpMask(kSwHelp);
    return cl;
}

} // namespace boottools

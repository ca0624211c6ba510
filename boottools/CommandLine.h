#pragma once
// The boot selector's switch table and the parsed command line.

#include "boottools/BootConsole.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace boottools {

enum SwitchBit : std::uint32_t {
    kSwHelp = 1,
    kSwInst = 2,
    kSwRescue = 4,
    kSwPartition = 8,
    kSwShow = 16,
    kSwActiveOnly = 32,
    kSwLabel = 64,
    kSwMultiple = 128,
    kSwOs = 256,
};

class CommandLine {
public:
    struct Switch {
        std::string name; // "A", "P:number"
        std::uint32_t bit;
        std::string help;
        bool shown;
    };

    CommandLine(std::string_view title, std::string_view description);

    void AddSwitch(std::string_view name, std::uint32_t bit, std::string_view help, bool shown);
    void SetHelpMask(std::uint32_t mask) { helpMask_ = mask; }

    // Matches every argument after argv[0]; false (after the usage screen) when one matches
    // nothing or a help switch is given.
    bool Parse(BootConsole& con, const std::vector<std::string>& args);

    // Whether the last Parse failed on an argument that matched no switch.
    bool Invalid() const { return invalid_; }
    bool Has(std::uint32_t bit) const { return (given_ & bit) != 0; }
    std::uint32_t Given() const { return given_; }
    // The text after the ':' of the last argument given for a switch with a ':'; empty if none.
    std::string Value(std::uint32_t bit) const;
    // Argument 0 after its last backslash (or slash), upper-cased.
    const std::string& ProgramName() const { return program_; }

    void ShowUsage(BootConsole& con) const;

    // The boot selector's table in its registration order.
    static CommandLine ForBootSelector();

private:
    std::string title_, description_;
    std::vector<Switch> switches_;
    std::uint32_t given_ = 0;
    std::uint32_t helpMask_ = 0;
    bool invalid_ = false;
    std::vector<std::string> args_;
    std::vector<std::pair<std::uint32_t, std::string>> values_;
    std::string program_;
};

} // namespace boottools

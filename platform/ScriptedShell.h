#pragma once
// A test double of the shell: ShellExecute answers what the script says (kShellExecuteDone by
// default) and starts nothing; shell links are written by the Linux implementation unless the
// script makes them fail. Every call is recorded.

#include "platform/Shell.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScriptedShell final : public ShellApi {
public:
    explicit ScriptedShell(ShellApi& base = LinuxShell()) : base_(base) {}

    // Every later ShellExecute with that verb ("open", "openas"...; case-blind) answers code.
    void Answer(std::string_view verb, std::uint32_t code);
    // Every later SaveShellLink fails with the Win32 error (0: they work again).
    void FailLinks(std::uint32_t error) { linkError_ = error; }

    // "ShellExecute <verb> <file> <parameters>" and "SaveShellLink <link path>", in order.
    const std::vector<std::string>& Calls() const { return calls_; }

    std::uint32_t ShellExecute(const char* verb, const char* file, const char* parameters,
                               const char* directory, int show) override;
    bool SaveShellLink(const ShellLink& link, const char* linkPath) override;

private:
    ShellApi& base_;
    std::map<std::string, std::uint32_t> answers_; // upper-cased verbs
    std::uint32_t linkError_ = 0;
    std::vector<std::string> calls_;
};

} // namespace platform

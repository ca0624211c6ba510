/*
 * Records each shell call as text before choosing its answer, so calls scripted to fail are listed
 * too. Launches are answered from a table keyed by upper-cased verb; link saves reach the base
 * shell only while no link error is set.
 */
#include "platform/ScriptedShell.h"

#include "platform/Cp1252.h"
#include "platform/Win32Error.h"

namespace platform {
void ScriptedShell::Answer(std::string_view verb, std::uint32_t code) {
    answers_[Cp1252UpperText(verb)] = code;
}

std::uint32_t ScriptedShell::ShellExecute(const char* verb, const char* file,
                                          const char* parameters, const char*, int) {
    // A null or empty verb is recorded and looked up as "open".
    std::string v = verb && *verb ? verb : "open";
    calls_.push_back("ShellExecute " + v + " " + (file ? file : "") + " " +
                     (parameters ? parameters : ""));
    auto it = answers_.find(Cp1252UpperText(v));
    return it == answers_.end() ? kShellExecuteDone : it->second;
}

bool ScriptedShell::SaveShellLink(const ShellLink& link, const char* linkPath) {
    calls_.push_back(std::string("SaveShellLink ") + (linkPath ? linkPath : ""));
    if (linkError_)
        return Fail(linkError_);
    return base_.SaveShellLink(link, linkPath);
}

} // namespace platform

#pragma once
// A user-interface bridge for tests: every call is recorded as one line of text, and the
// answers of UserMessageBox and AskFix come from queues (0 when a queue is empty).

#include "engine/services/UiBridge.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace jttest {

class ScriptedBridge : public UIBRIDGE {
public:
    // Installs itself as the engine's bridge for its lifetime.
    ScriptedBridge();
    ~ScriptedBridge() override;

    std::uint32_t HandleError(JTERRORHANDLE handle) override;
    std::uint32_t UserMessageBox(const char* text, std::uint32_t flags, const char* caption,
                                 std::uint32_t reserved) override;
    void CloseUserMessage() override;
    std::uint32_t ShowEngineMessage(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                                    std::uint32_t p1, std::uint32_t p2) override;
    std::uint32_t AskFix(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                         std::uint32_t p1, std::uint32_t p2, const std::uint32_t* choices,
                         std::uint32_t choiceCount, std::uint32_t* value) override;
    void FixResult(std::uint32_t code, std::uint32_t applied) override;

    std::vector<std::string> calls;
    std::deque<std::uint32_t> messageBoxAnswers;
    std::deque<std::uint32_t> fixAnswers;
    std::deque<std::uint32_t> fixValues;

private:
    UIBRIDGE* previous_;
};

} // namespace jttest

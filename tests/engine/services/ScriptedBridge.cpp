/*
 * Stands in for the engine's user interface by replacing the global EngineUIBridge pointer while
 * an object lives. Since each object puts back the pointer it found, nested ones must end in
 * reverse order of creation. Apart from HandleError, the overrides log their arguments and return
 * a queued or fixed answer without asking anyone.
 */
#include "tests/engine/services/ScriptedBridge.h"

#include <string>

namespace jttest {
namespace {

std::uint32_t Pop(std::deque<std::uint32_t>& queue) {
    if (queue.empty())
        return 0;
    std::uint32_t v = queue.front();
    queue.pop_front();
    return v;
}

std::string Args(std::initializer_list<std::uint32_t> values) {
    std::string s;
    for (std::uint32_t v : values) {
        if (!s.empty())
            s += ',';
        s += std::to_string(v);
    }
    return s;
}

} // namespace

ScriptedBridge::ScriptedBridge() : previous_(EngineUIBridge) {
    EngineUIBridge = this;
}

ScriptedBridge::~ScriptedBridge() {
    EngineUIBridge = previous_;
}

std::uint32_t ScriptedBridge::HandleError(JTERRORHANDLE handle) {
    calls.push_back("HandleError");
    // The base class still does the real handling, so its result reaches the engine unchanged.
    return UIBRIDGE::HandleError(handle);
}

std::uint32_t ScriptedBridge::UserMessageBox(const char* text, std::uint32_t flags,
                                             const char* caption, std::uint32_t /*reserved*/) {
    // Null texts are logged as empty, because building a std::string from a null pointer is
    // undefined.
    calls.push_back("UserMessageBox(" + std::string(text ? text : "") + "," +
                    std::to_string(flags) + "," + std::string(caption ? caption : "") + ")");
    return Pop(messageBoxAnswers);
}

void ScriptedBridge::CloseUserMessage() {
    calls.push_back("CloseUserMessage");
}

std::uint32_t ScriptedBridge::ShowEngineMessage(std::uint32_t code, std::uint32_t severity,
                                                std::uint32_t count, std::uint32_t p1,
                                                std::uint32_t p2) {
    calls.push_back("ShowEngineMessage(" + Args({code, severity, count, p1, p2}) + ")");
    return 0;
}

std::uint32_t ScriptedBridge::AskFix(std::uint32_t code, std::uint32_t severity,
                                     std::uint32_t count, std::uint32_t p1, std::uint32_t p2,
                                     const std::uint32_t* choices, std::uint32_t choiceCount,
                                     std::uint32_t* value) {
    std::string line = "AskFix(" + Args({code, severity, count, p1, p2}) + ",[";
    // Null choices give empty brackets whatever the count; choices 2 and 5 end the line with
    // ",[2,5])".
    for (std::uint32_t i = 0; choices != nullptr && i < choiceCount; ++i)
        line += (i ? "," : "") + std::to_string(choices[i]);
    calls.push_back(line + "])");
    // A call without a value pointer leaves fixValues untouched, so queue values only for calls
    // that pass one.
    if (value != nullptr)
        *value = Pop(fixValues);
    return Pop(fixAnswers);
}

void ScriptedBridge::FixResult(std::uint32_t code, std::uint32_t applied) {
    calls.push_back("FixResult(" + Args({code, applied}) + ")");
}

} // namespace jttest

/*
 * Stands in front of base_ and lets chosen registry calls fail. Each Reg method first hands its
 * name, and its subkey or value name if it has one, to Scripted, which records the call and
 * returns the error to give back or 0. On 0 the arguments go to base_ unchanged; on an error base_
 * is not called, so its keys and values stay as they were. Fail sets up the failures, and
 * CountCalls reads the record.
 */
#include "platform/ScriptedRegistry.h"

#include <algorithm>

namespace platform {

// With nth 0 every call of that name fails, else just the nth one, counted from here. A new Fail
// for the same name replaces the old one and restarts the count; error 0 switches it off.
void ScriptedRegistry::Fail(std::string_view call, std::uint32_t error, unsigned nth) {
    failures_[std::string(call)] = Failure{error, nth, 0};
}

// The name has to end at a space or the end of the line: "RegDeleteKey" counts the calls with a
// subkey too, but "RegDelete" counts neither those nor "RegDeleteValue".
std::size_t ScriptedRegistry::CountCalls(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const auto& c) {
        return c.compare(0, name.size(), name) == 0 &&
               (c.size() == name.size() || c[name.size()] == ' ');
    }));
}

// Calls are recorded before the decision, so failed ones are counted as well.
std::uint32_t ScriptedRegistry::Scripted(std::string_view call, const char* detail) {
    std::string line(call);
    if (detail)
        line += std::string(" ") + detail;
    calls_.push_back(std::move(line));
    auto it = failures_.find(call);
    if (it == failures_.end() || it->second.error == 0)
        return 0;
    Failure& f = it->second;
    // Counted before the comparison, so the first call is number 1. With nth 3, calls 1 and 2
    // pass, the third fails, and from the fourth on they pass again.
    ++f.seen;
    return f.nth == 0 || f.seen == f.nth ? f.error : 0;
}

std::uint32_t ScriptedRegistry::RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access,
                                             HKEY* result) {
    if (std::uint32_t e = Scripted("RegOpenKeyEx", subKey)) {
        // The key is cleared so that a caller who ignores the error does not go on with an old
        // handle.
        if (result)
            *result = nullptr;
        return e;
    }
    return base_.RegOpenKeyEx(key, subKey, access, result);
}

std::uint32_t ScriptedRegistry::RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access,
                                               HKEY* result, std::uint32_t* disposition) {
    // On a scripted failure the disposition is left as the caller had it; just the key is cleared.
    if (std::uint32_t e = Scripted("RegCreateKeyEx", subKey)) {
        if (result)
            *result = nullptr;
        return e;
    }
    return base_.RegCreateKeyEx(key, subKey, access, result, disposition);
}

std::uint32_t ScriptedRegistry::RegQueryValueEx(HKEY key, const char* name, std::uint32_t* type,
                                                std::uint8_t* data, std::uint32_t* size) {
    // Type, data and size stay untouched on a scripted failure, so the caller must go by the
    // returned code. A null name is recorded as the bare call.
    if (std::uint32_t e = Scripted("RegQueryValueEx", name))
        return e;
    return base_.RegQueryValueEx(key, name, type, data, size);
}

std::uint32_t ScriptedRegistry::RegSetValueEx(HKEY key, const char* name, std::uint32_t type,
                                              const std::uint8_t* data, std::uint32_t size) {
    if (std::uint32_t e = Scripted("RegSetValueEx", name))
        return e;
    return base_.RegSetValueEx(key, name, type, data, size);
}

std::uint32_t ScriptedRegistry::RegDeleteValue(HKEY key, const char* name) {
    if (std::uint32_t e = Scripted("RegDeleteValue", name))
        return e;
    return base_.RegDeleteValue(key, name);
}

std::uint32_t ScriptedRegistry::RegDeleteKey(HKEY key, const char* subKey) {
    if (std::uint32_t e = Scripted("RegDeleteKey", subKey))
        return e;
    return base_.RegDeleteKey(key, subKey);
}

std::uint32_t ScriptedRegistry::RegEnumKeyEx(HKEY key, std::uint32_t index, char* name,
                                             std::uint32_t* nameLength) {
    // The index is not recorded, and nth counts calls, not indexes: a second pass over the keys
    // goes on counting where the first stopped.
    if (std::uint32_t e = Scripted("RegEnumKeyEx", nullptr))
        return e;
    return base_.RegEnumKeyEx(key, index, name, nameLength);
}

std::uint32_t ScriptedRegistry::RegEnumValue(HKEY key, std::uint32_t index, char* name,
                                             std::uint32_t* nameLength, std::uint32_t* type,
                                             std::uint8_t* data, std::uint32_t* dataSize) {
    if (std::uint32_t e = Scripted("RegEnumValue", nullptr))
        return e;
    return base_.RegEnumValue(key, index, name, nameLength, type, data, dataSize);
}

std::uint32_t ScriptedRegistry::RegQueryInfoKey(HKEY key, std::uint32_t* subKeys,
                                                std::uint32_t* maxSubKeyLength,
                                                std::uint32_t* values,
                                                std::uint32_t* maxValueNameLength,
                                                std::uint32_t* maxValueLength) {
    // The outputs are not written when the script fails the call.
    if (std::uint32_t e = Scripted("RegQueryInfoKey", nullptr))
        return e;
    return base_.RegQueryInfoKey(key, subKeys, maxSubKeyLength, values, maxValueNameLength,
                                 maxValueLength);
}

std::uint32_t ScriptedRegistry::RegFlushKey(HKEY key) {
    if (std::uint32_t e = Scripted("RegFlushKey", nullptr))
        return e;
    return base_.RegFlushKey(key);
}

std::uint32_t ScriptedRegistry::RegCloseKey(HKEY key) {
    // A scripted failure leaves the key open in base_, since the close does not reach it.
    if (std::uint32_t e = Scripted("RegCloseKey", nullptr))
        return e;
    return base_.RegCloseKey(key);
}

} // namespace platform

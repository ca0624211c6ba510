#pragma once
// A test double of the registry: passes each call on to another registry (the file-backed one
// by default) unless its script says otherwise, and records the calls it saw.
//
//   platform::ScriptedRegistry reg;
//   reg.Fail("RegQueryValueEx", platform::ERROR_ACCESS_DENIED);    // every query fails
//   reg.Fail("RegSetValueEx", 1009, 2);                           // only the second set
//   platform::ScopedRegistry use(reg);
//   ... code under test ...
//   EXPECT_EQ(reg.CountCalls("RegSetValueEx"), 1u);

#include "platform/Registry.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ScriptedRegistry final : public RegistryApi {
public:
    explicit ScriptedRegistry(RegistryApi& base = FileRegistry()) : base_(base) {}

    // The nth call (from 1, counted from now) of that name fails with error; nth 0: every
    // call from now on. Error 0 takes the failure away.
    void Fail(std::string_view call, std::uint32_t error, unsigned nth = 0);

    // Calls seen, as the call's name and its key or value name ("RegOpenKeyEx Software\X",
    // "RegQueryValueEx TasksFolder").
    const std::vector<std::string>& Calls() const { return calls_; }
    std::size_t CountCalls(std::string_view name) const;
    void ClearCalls() { calls_.clear(); }

    std::uint32_t RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result) override;
    std::uint32_t RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result,
                                 std::uint32_t* disposition) override;
    std::uint32_t RegQueryValueEx(HKEY key, const char* name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size) override;
    std::uint32_t RegSetValueEx(HKEY key, const char* name, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size) override;
    std::uint32_t RegDeleteValue(HKEY key, const char* name) override;
    std::uint32_t RegDeleteKey(HKEY key, const char* subKey) override;
    std::uint32_t RegEnumKeyEx(HKEY key, std::uint32_t index, char* name,
                               std::uint32_t* nameLength) override;
    std::uint32_t RegEnumValue(HKEY key, std::uint32_t index, char* name, std::uint32_t* nameLength,
                               std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* dataSize) override;
    std::uint32_t RegQueryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLength,
                                  std::uint32_t* values, std::uint32_t* maxValueNameLength,
                                  std::uint32_t* maxValueLength) override;
    std::uint32_t RegFlushKey(HKEY key) override;
    std::uint32_t RegCloseKey(HKEY key) override;

private:
    // Records the call and answers its scripted failure, or 0 to pass it on.
    std::uint32_t Scripted(std::string_view call, const char* detail);

    struct Failure {
        std::uint32_t error = 0;
        unsigned nth = 0;
        unsigned seen = 0;
    };
    RegistryApi& base_;
    std::map<std::string, Failure, std::less<>> failures_;
    std::vector<std::string> calls_;
};

} // namespace platform

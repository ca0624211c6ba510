#pragma once
// The engine switches: named options of a command-line style ("/DBG=file", "/LVL:5"), each
// addressed by an identifier with its group in the top 4 bits and one bit in the low 28.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint32_t SW_NOT_GIVEN = 1880;
inline constexpr std::uint32_t SW_NO_VALUE_TAKEN = 1881;
inline constexpr std::uint32_t SW_NO_VALUE = 1882;

struct SWITCH_DESCRIPTOR {
    std::uint32_t id;
    const char* name;        // upper case, without the '/'
    std::uint8_t supported;  // a host program accepts the switch
    std::uint32_t listed;    // shown in a command-line help list
    std::uint32_t valueForm; // 0 none, 1 required, 2 optional (after '=' or ':')
    std::uint32_t repeatable;
    std::uint32_t valueType;  // 0 none, 1 text, 2 number, 3 path
    std::int32_t helpMessage; // engine message id, -1 none
    std::uint32_t minimum;    // of a number or of a text's length; 0 = no bound
    std::uint32_t maximum;
    std::uint32_t argIndex; // where the switch was given; 0 = not given
};

// Switches of the other programs' table.
inline constexpr std::size_t kSwitchCount = 96;

// The switch table of the program's build in its order (the other programs' 96 switches, or
// the explorer's 89): each build's object library defines it.
std::span<const SWITCH_DESCRIPTOR> SwitchTable();
// The identifier of a switch by name (case-blind, without '/'); 0 when unknown.
std::uint32_t SwitchId(const char* name);

class ENGINE_SWITCHES {
public:
    ENGINE_SWITCHES();

    bool IsSupported(std::uint32_t id) const;
    bool IsSet(std::uint32_t id) const;
    std::uint32_t Set(std::uint32_t id);
    std::uint32_t GetString(std::uint32_t id, std::string* value) const;
    std::uint32_t GetNumber(std::uint32_t id, std::uint32_t* value) const;
    const char* GetProgramPath() const;
    char GetLaunchDrive() const;

    // Host side. A host marks the switches it accepts as supported, then hands over its argument
    // list (entry 0 the program's path): every entry that names a switch ("/NAME", "/NAME=v",
    // "/NAME:v", '-' for '/' too) marks it given. Returns the index of the first entry that
    // names no switch, 0 when all did.
    void SetSupported(std::uint32_t id, bool supported);
    std::uint32_t SetArguments(const std::vector<std::string>& args);

    const SWITCH_DESCRIPTOR* Find(std::uint32_t id) const;

    // The explorer's build parses its own command line (explorer/engine/SwitchParser.cpp defines
    // these). texts[0] is the program path. Returns the first message, or "" when all is well;
    // kind: 1 help asked for (the message is the usage), 2 a bad switch, 4 a text that is no
    // switch (the message is the short usage).
    std::string ParseCommandLine(int count, const char* const* texts, std::uint32_t* kind);
    // Decimal digits, or "0x" and hexadecimal digits; a leading 0 reads as octal. Values beyond
    // 32 bits give 0xFFFFFFFF. False when the text is no number.
    static bool ParseNumber(const char* text, std::uint32_t* value);
    static bool IsValidPath(const char* text);
    // One line per supported switch (documented ones only unless all).
    std::string BuildUsage(bool all) const;
    // The message for two given switches that exclude each other, or "".
    std::string CheckConflicts() const;

private:
    std::uint32_t GetValue(std::uint32_t id, bool number, std::string* value) const;

    std::uint32_t argCount_ = 0;
    std::array<std::uint32_t, 16> given_{};
    std::array<std::uint32_t, 16> program_{};
    std::vector<std::string> args_;
    std::vector<SWITCH_DESCRIPTOR> table_;
};

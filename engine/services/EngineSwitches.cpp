/*
 * Keeps track of which switches are on and finds their values in the argument list. Switches given
 * by the host and switches set by the program live in separate bit arrays, indexed by the group of
 * the identifier. SetArguments matches each entry against the object's own copy of the switch
 * table and notes its position there. The value getters later go back to that entry and cut the
 * value out of its text, so nothing is parsed until it is asked for.
 */
#include "engine/services/EngineSwitches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The result is 0 to 15, which always fits the 16-entry arrays. Identifier 0x30000004, for
// example, is group 3 with bit value 4.
std::uint32_t Group(std::uint32_t id) {
    return id >> 28;
}
std::uint32_t Bits(std::uint32_t id) {
    return id & 0x0FFFFFFF;
}

// strtoul with base 0 as a 32-bit C library gives it: out-of-range values saturate.
std::uint32_t ToNumber(const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t')
        ++s;
    bool negative = *s == '-';
    // strtoull sets errno only on failure, so an old ERANGE would otherwise look like an overflow.
    errno = 0;
    unsigned long long v = std::strtoull(negative ? s + 1 : s, nullptr, 0);
    // ERANGE covers values beyond 64 bits, the comparison those between 32 and 64 bits. This comes
    // before the sign is applied, so an oversized negative number saturates to the same value.
    if (errno == ERANGE || v > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    std::uint32_t n = static_cast<std::uint32_t>(v);
    // Negation wraps as in unsigned arithmetic: "-1" gives 0xFFFFFFFF.
    return negative ? static_cast<std::uint32_t>(0u - n) : n;
}

} // namespace

std::uint32_t SwitchId(const char* name) {
    if (name == nullptr)
        return 0;
    for (const auto& d : SwitchTable())
        if (strcasecmp(d.name, name) == 0)
            return d.id;
    return 0;
}

// Each object works on its own copy, because support marks and argument positions are written into
// the descriptors.
ENGINE_SWITCHES::ENGINE_SWITCHES() : table_(SwitchTable().begin(), SwitchTable().end()) {
    for (auto& d : table_)
        d.argIndex = 0;
}

const SWITCH_DESCRIPTOR* ENGINE_SWITCHES::Find(std::uint32_t id) const {
    for (const auto& d : table_)
        if (d.id == id)
            return &d;
    return nullptr;
}

bool ENGINE_SWITCHES::IsSupported(std::uint32_t id) const {
    const SWITCH_DESCRIPTOR* d = Find(id);
    return d != nullptr && d->supported != 0;
}

bool ENGINE_SWITCHES::IsSet(std::uint32_t id) const {
    std::uint32_t g = Group(id);
    return ((given_[g] | program_[g]) & Bits(id)) != 0;
}

// Leaves given_ alone, so a switch set only here has no text and the getters return SW_NO_VALUE
// for it. SetArguments does not undo it.
std::uint32_t ENGINE_SWITCHES::Set(std::uint32_t id) {
    program_[Group(id)] |= Bits(id);
    return 0;
}

std::uint32_t ENGINE_SWITCHES::GetString(std::uint32_t id, std::string* value) const {
    return GetValue(id, false, value);
}

std::uint32_t ENGINE_SWITCHES::GetNumber(std::uint32_t id, std::uint32_t* value) const {
    if (value == nullptr)
        return 6;
    *value = 0;
    std::string text;
    std::uint32_t r = GetValue(id, true, &text);
    // An empty value is still a success and reads as 0, as with "/LVL:" when the value is
    // optional.
    if (r == 0 && !text.empty())
        *value = ToNumber(text);
    return r;
}

std::uint32_t ENGINE_SWITCHES::GetValue(std::uint32_t id, bool number, std::string* value) const {
    if (value == nullptr)
        return 6;
    value->clear();
    std::uint32_t g = Group(id);
    if ((given_[g] & Bits(id)) == 0)
        return (program_[g] & Bits(id)) ? SW_NO_VALUE : SW_NOT_GIVEN;
    const SWITCH_DESCRIPTOR* d = Find(id);
    if (d == nullptr)
        return 0;
    if (d->argIndex == 0 || d->argIndex >= args_.size())
        return SW_NO_VALUE;
    const std::string& arg = args_[d->argIndex];
    // Index just past the name, counting the leading '/' or '-'. In "/LVL:5" it is 4, the
    // separator stands there and the value starts at 5.
    const std::size_t nameEnd = 1 + std::strlen(d->name);
    switch (d->valueForm) {
    case 1:
        // '/', the name, one separator: a switch given without anything after its name has
        // no value rather than one read past its text.
        if (arg.size() <= nameEnd + 1)
            return SW_NO_VALUE;
        // Only descriptors of value type 2 may be read as numbers; the text getter has no such
        // limit.
        if (number && d->valueType != 2)
            return SW_NO_VALUE;
        if (d->valueType >= 1 && d->valueType <= 3)
            *value = arg.substr(nameEnd + 1);
        return 0;
    case 2:
        if (arg.size() <= nameEnd || (arg[nameEnd] != '=' && arg[nameEnd] != ':'))
            return SW_NO_VALUE;
        if (number && d->valueType != 2)
            return SW_NO_VALUE;
        *value = arg.substr(nameEnd + 1);
        return 0;
    default:
        return SW_NO_VALUE_TAKEN;
    }
}

// The pointer refers to text in args_, so the next SetArguments call may invalidate it. It is null
// until arguments have been handed over.
const char* ENGINE_SWITCHES::GetProgramPath() const {
    return argCount_ ? args_[0].c_str() : nullptr;
}

char ENGINE_SWITCHES::GetLaunchDrive() const {
    return argCount_ && !args_[0].empty() ? args_[0][0] : 0;
}

void ENGINE_SWITCHES::SetSupported(std::uint32_t id, bool supported) {
    for (auto& d : table_)
        if (d.id == id)
            d.supported = supported ? 1 : 0;
}

// Starts afresh for given switches, so a second call does not add to the first. Support is not
// checked here: an unsupported switch is marked given too, and callers must ask IsSupported.
std::uint32_t ENGINE_SWITCHES::SetArguments(const std::vector<std::string>& args) {
    args_ = args;
    argCount_ = static_cast<std::uint32_t>(args_.size());
    given_.fill(0);
    for (auto& d : table_)
        d.argIndex = 0;
    std::uint32_t firstUnknown = 0;
    // Entry 0 is the program path, which leaves index 0 free to mean "not given" and "no unknown
    // entry".
    for (std::uint32_t i = 1; i < argCount_; ++i) {
        const std::string& a = args_[i];
        SWITCH_DESCRIPTOR* match = nullptr;
        if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
            std::size_t end = a.find_first_of("=:", 1);
            std::string name = a.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            for (auto& d : table_)
                if (strcasecmp(d.name, name.c_str()) == 0)
                    match = &d;
        }
        if (match == nullptr) {
            // Only the first stray entry is reported, but the scan goes on so that later switches
            // still take effect.
            if (firstUnknown == 0)
                firstUnknown = i;
            continue;
        }
        given_[Group(match->id)] |= Bits(match->id);
        // A repeatable switch keeps its first position, while for others the last one wins:
        // "/LVL:5 /LVL:7" then yields 7.
        if (match->argIndex == 0 || !match->repeatable)
            match->argIndex = i;
    }
    return firstUnknown;
}

#include "engine/services/EngineSwitches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr std::array<SWITCH_DESCRIPTOR, kSwitchCount> kTable = {{
    // id, name, supported, listed, value form, repeatable, value type, help, minimum, maximum
    {0x04000000, "800", 0, 1, 0, 0, 0, 499, 0u, 0u, 0},
    {0x10000080, "ACC", 0, 1, 1, 0, 2, 500, 1u, 999u, 0},
    {0x30000020, "AFC", 0, 0, 0, 0, 0, 501, 0u, 0u, 0},
    {0x30000040, "AFX", 0, 1, 0, 0, 0, 502, 0u, 0u, 0},
    {0x11000000, "AME", 0, 0, 0, 0, 0, 503, 0u, 0u, 0},
    {0x00000001, "AMW", 0, 0, 0, 0, 0, 503, 0u, 0u, 0},
    {0x10200000, "API_ONLY", 0, 0, 0, 0, 0, 504, 0u, 0u, 0},
    {0x20000004, "AUTORMV", 0, 1, 2, 0, 1, 505, 0u, 0u, 0},
    {0x10000800, "BAT", 0, 0, 1, 0, 3, 506, 0u, 0u, 0},
    {0x10020000, "BBR", 0, 0, 0, 0, 0, 507, 0u, 0u, 0},
    {0x10080000, "BOOT", 0, 0, 0, 0, 0, 508, 0u, 0u, 0},
    {0x00000002, "CAS", 0, 1, 0, 0, 0, 509, 0u, 0u, 0},
    {0x00000004, "CBS", 0, 1, 0, 0, 0, 510, 0u, 0u, 0},
    {0x30000400, "CDRSPD", 0, 1, 1, 0, 2, 511, 1u, 0u, 0},
    {0x20000001, "CEC", 0, 1, 0, 0, 0, 512, 0u, 0u, 0},
    {0x00000008, "CMD", 0, 1, 1, 0, 3, 513, 0u, 0u, 0},
    {0x20000200, "CMP", 0, 1, 1, 0, 1, 514, 0u, 0u, 0},
    {0x10000200, "DAP", 0, 0, 0, 0, 0, 515, 0u, 0u, 0},
    {0x00000010, "DBG", 0, 1, 2, 0, 3, 516, 0u, 0u, 0},
    {0x10001000, "DCS", 0, 0, 1, 0, 2, 517, 0u, 10000000u, 0},
    {0x10000008, "DIS", 0, 0, 0, 0, 0, 518, 0u, 0u, 0},
    {0x30000008, "DPC", 0, 0, 0, 0, 0, 519, 0u, 0u, 0},
    {0x00000020, "DSK", 0, 1, 1, 0, 2, 520, 1u, 26u, 0},
    {0x20000800, "DSS", 0, 0, 0, 0, 0, 521, 0u, 0u, 0},
    {0x10008000, "EPC", 0, 0, 0, 0, 0, 522, 0u, 0u, 0},
    {0x10010000, "EPF", 0, 0, 0, 0, 0, 523, 0u, 0u, 0},
    {0x00000040, "ERR", 0, 1, 1, 0, 3, 524, 0u, 0u, 0},
    {0x10000100, "HPC", 0, 1, 0, 0, 0, 525, 0u, 0u, 0},
    {0x10004000, "I24", 0, 1, 0, 0, 0, 526, 0u, 0u, 0},
    {0x30000002, "IDE", 0, 1, 2, 0, 1, 527, 0u, 0u, 0},
    {0x00000080, "IEB", 0, 0, 0, 0, 0, 528, 0u, 0u, 0},
    {0x00000100, "IFC", 0, 1, 0, 0, 0, 530, 0u, 0u, 0},
    {0x30000200, "IHF", 0, 0, 0, 0, 0, 531, 0u, 0u, 0},
    {0x00000800, "IMG", 0, 1, 1, 0, 3, 532, 0u, 0u, 0},
    {0x30000004, "INFO", 0, 1, 0, 0, 0, 533, 0u, 0u, 0},
    {0x00000200, "IPE", 0, 0, 0, 0, 0, 534, 0u, 0u, 0},
    {0x00000400, "IRE", 0, 0, 0, 0, 0, 535, 0u, 0u, 0},
    {0x08000000, "IUI", 0, 1, 1, 0, 2, 536, 0u, 0u, 0},
    {0x10002000, "LVL", 0, 0, 1, 0, 2, 539, 0u, 7u, 0},
    {0x00001000, "LOG", 0, 1, 1, 0, 3, 538, 0u, 0u, 0},
    {0x20000020, "MBI", 0, 1, 2, 0, 2, 540, 0u, 255u, 0},
    {0x20000040, "MBR", 0, 1, 2, 0, 2, 541, 0u, 255u, 0},
    {0x10400000, "MEMTRACE", 0, 0, 0, 0, 0, 542, 0u, 0u, 0},
    {0x00002000, "MFS", 0, 1, 1, 0, 2, 543, 10000000u, 2147483647u, 0},
    {0x00004000, "MUP", 0, 1, 0, 0, 0, 545, 0u, 0u, 0},
    {0x10000004, "MSN", 0, 1, 1, 0, 1, 544, 0u, 0u, 0},
    {0x00008000, "NBS", 0, 1, 0, 0, 0, 546, 0u, 0u, 0},
    {0x20000010, "NDBG", 0, 0, 0, 0, 0, 547, 0u, 0u, 0},
    {0x30000001, "NMD", 0, 0, 0, 0, 0, 548, 0u, 0u, 0},
    {0x12000000, "NOCIH", 0, 0, 0, 0, 0, 549, 0u, 0u, 0},
    {0x20800000, "NPB", 0, 0, 0, 0, 0, 550, 0u, 0u, 0},
    {0x00010000, "NRB", 0, 1, 0, 0, 0, 551, 0u, 0u, 0},
    {0x10000400, "NRF", 0, 1, 1, 0, 3, 552, 0u, 0u, 0},
    {0x10800000, "NSO", 0, 0, 0, 0, 0, 553, 0u, 0u, 0},
    {0x10000001, "NSS", 0, 0, 0, 0, 0, 554, 0u, 0u, 0},
    {0x14000000, "NUI", 0, 1, 0, 0, 0, 555, 0u, 0u, 0},
    {0x10040000, "NWB", 0, 1, 0, 0, 0, 556, 0u, 0u, 0},
    {0x10000002, "NWD", 0, 1, 0, 0, 0, 557, 0u, 0u, 0},
    {0x21000000, "OVI", 0, 1, 1, 0, 2, 558, 0u, 7u, 0},
    {0x00020000, "PAM", 0, 0, 1, 0, 2, 559, 0u, 0u, 0},
    {0x28000000, "PCTHR", 0, 1, 1, 0, 2, 560, 0u, 999u, 0},
    {0x30000010, "PPR", 0, 0, 1, 0, 1, 561, 0u, 0u, 0},
    {0x22000000, "PRI", 0, 1, 1, 0, 2, 562, 1u, 6u, 0},
    {0x10000040, "JTB", 0, 0, 1, 0, 3, 537, 0u, 0u, 0},
    {0x00040000, "PWD", 0, 1, 1, 0, 1, 563, 0u, 0u, 0},
    {0x00080000, "RAV", 0, 1, 0, 0, 0, 564, 0u, 0u, 0},
    {0x20000002, "RDBG", 0, 0, 0, 0, 0, 565, 0u, 0u, 0},
    {0x18000000, "RIS", 0, 0, 0, 0, 0, 566, 0u, 0u, 0},
    {0x24000000, "RLT", 0, 0, 1, 0, 3, 567, 0u, 0u, 0},
    {0x10000010, "RPP", 0, 1, 0, 0, 0, 568, 0u, 0u, 0},
    {0x00100000, "SCO", 0, 1, 0, 0, 0, 569, 0u, 0u, 0},
    {0x20000080, "SNC", 0, 1, 0, 0, 0, 570, 0u, 0u, 0},
    {0x00200000, "SSO", 0, 1, 0, 0, 0, 571, 0u, 0u, 0},
    {0x30000080, "TIMER", 0, 1, 0, 0, 0, 572, 0u, 0u, 0},
    {0x20000400, "TTL", 0, 1, 1, 0, 2, 573, 1u, 32u, 0},
    {0x00400000, "UEB", 0, 0, 0, 0, 0, 574, 0u, 0u, 0},
    {0x30000100, "UOBB", 1, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x00800000, "USG", 0, 0, 1, 1, 1, 575, 0u, 0u, 0},
    {0x10000020, "UVM", 0, 1, 0, 0, 0, 576, 0u, 0u, 0},
    {0x20000100, "VER", 0, 1, 0, 0, 0, 577, 0u, 0u, 0},
    {0x20000008, "VIP", 0, 1, 0, 0, 0, 578, 0u, 0u, 0},
    {0x01000000, "WFS", 0, 1, 0, 0, 0, 579, 0u, 0u, 0},
    {0x10100000, "WRB", 0, 1, 0, 0, 0, 580, 0u, 0u, 0},
    {0x02000000, "ZLB", 0, 1, 0, 0, 0, 594, 0u, 0u, 0},
    {0x30000800, "F4K", 0, 1, 0, 0, 0, 529, 0u, 0u, 0},
    {0x20001000, "DDF", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20002000, "DDP", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20100000, "OSC", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20200000, "OSR", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20004000, "SEC", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20008000, "SEF", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20080000, "SEO", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20010000, "SEP", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20020000, "SER", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20040000, "SEZ", 0, 0, 0, 0, 0, -1, 0u, 0u, 0},
    {0x20400000, "SWP", 0, 0, 1, 0, 2, -1, 0u, 0u, 0},
}};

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
    errno = 0;
    unsigned long long v = std::strtoull(negative ? s + 1 : s, nullptr, 0);
    if (errno == ERANGE || v > 0xFFFFFFFFull)
        return 0xFFFFFFFFu;
    std::uint32_t n = static_cast<std::uint32_t>(v);
    return negative ? static_cast<std::uint32_t>(0u - n) : n;
}

} // namespace

const std::array<SWITCH_DESCRIPTOR, kSwitchCount>& SwitchTable() {
    return kTable;
}

std::uint32_t SwitchId(const char* name) {
    if (name == nullptr)
        return 0;
    for (const auto& d : kTable)
        if (strcasecmp(d.name, name) == 0)
            return d.id;
    return 0;
}

ENGINE_SWITCHES::ENGINE_SWITCHES() : table_(kTable) {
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
    const std::size_t nameEnd = 1 + std::strlen(d->name);
    switch (d->valueForm) {
    case 1:
        // '/', the name, one separator: a switch given without anything after its name has
        // no value rather than one read past its text.
        if (arg.size() <= nameEnd + 1)
            return SW_NO_VALUE;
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

std::uint32_t ENGINE_SWITCHES::SetArguments(const std::vector<std::string>& args) {
    args_ = args;
    argCount_ = static_cast<std::uint32_t>(args_.size());
    given_.fill(0);
    for (auto& d : table_)
        d.argIndex = 0;
    std::uint32_t firstUnknown = 0;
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
            if (firstUnknown == 0)
                firstUnknown = i;
            continue;
        }
        given_[Group(match->id)] |= Bits(match->id);
        if (match->argIndex == 0 || !match->repeatable)
            match->argIndex = i;
    }
    return firstUnknown;
}

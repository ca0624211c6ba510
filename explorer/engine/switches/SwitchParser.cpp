// SwitchParser.cpp --- the explorer's own command-line parsing of the engine switches, with the
// messages of its own resource file.

#include "engine/Engine.h"
#include "engine/services/DebugManager.h"
#include "engine/services/EngineSwitches.h"
#include "engine/support/DbgPrint.h"
#include "engine/support/MessageTable.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Checks the command line against the switch table and records what was given: a bit per switch in
// given_ and the argument's position in the table entry. ParseCommandLine drives the work, with
// CheckValue testing each value and CheckConflicts running only when no message has come up. A
// help request or an argument without a slash ends parsing at once with the text from BuildUsage.
// The caller gets an empty string, the first error message or the usage, and kind tells which.
enum : std::uint32_t {
    kMsgConflict = 494,
    kMsgPathPlaceholder = 495,
    kMsgNumberPlaceholder = 496,
    kMsgTextPlaceholder = 497,
    kMsgTooShort = 504,
    kMsgTooLong = 505,
    kMsgNoValueAllowed = 510,
    kMsgPathNeeded = 527,
    kMsgNumberTooSmall = 528,
    kMsgNumberTooLarge = 539,
    kMsgNumberNeeded = 560,
    kMsgTextNeeded = 578,
    kMsgUnknown = 582,
    kMsgTwice = 583,
    kMsgValueNeeded = 586,
};

// Kind 0 means that parsing succeeded; the two usage cases, help and no switch, stay
// distinguishable.
enum : std::uint32_t {
    kKindHelp = 1,
    kKindError = 2,
    kKindNoSwitch = 4,
};

// The top four bits of an id choose the element of given_, the lower 28 are the bit in it.
// 0x20000010 is thus bit 0x10 of element 2.
constexpr std::uint32_t kSwitchCbs = 0x00000004;
constexpr std::uint32_t kSwitchNbs = 0x00008000;
constexpr std::uint32_t kSwitchIeb = 0x00000080;
constexpr std::uint32_t kSwitchUeb = 0x00400000;
constexpr std::uint32_t kSwitchNdbg = 0x20000010;

constexpr std::size_t kUsageSize = 8192;
constexpr std::size_t kNameColumn = 17;
constexpr std::size_t kHelpWidth = 61;
constexpr std::size_t kContinuationIndent = 18;

const char* Message(std::uint32_t id) {
    return g_MessageTable != nullptr ? g_MessageTable->GetString(id) : "";
}

std::string Formatted(std::uint32_t id, const char* a1, const char* a2 = nullptr) {
    const char* text = FormatString(Message(id), a1, a2);
    return text != nullptr ? text : "";
}

std::string WithLimit(std::uint32_t id, const char* name, std::uint32_t limit) {
    char number[24];
    return Formatted(id, name, ULongToText(number, limit));
}

// The message for a switch whose value is missing or malformed.
std::uint32_t ValueNeeded(std::uint32_t type) {
    switch (type) {
    case 3:
        return kMsgPathNeeded;
    case 2:
        return kMsgNumberNeeded;
    case 1:
        return kMsgTextNeeded;
    default:
        return kMsgValueNeeded;
    }
}

// The message a switch's value gives, or 0. rest is the text after the switch name.
std::uint32_t CheckValue(const SWITCH_DESCRIPTOR& d, const std::string& rest,
                         std::uint32_t* limit) {
    const bool separated = !rest.empty() && (rest[0] == '=' || rest[0] == ':');
    // A switch without a value must end with its name, so even a lone "=" is refused.
    if (d.valueForm == 0)
        return rest.empty() ? 0u : static_cast<std::uint32_t>(kMsgNoValueAllowed);
    // A required value needs the separator and at least one character: "=5" passes, "=" and "5" do
    // not.
    if (d.valueForm == 1 && (!separated || rest.size() < 2))
        return ValueNeeded(d.valueType);
    // With an optional value, both nothing and a lone "=" pass here and leave the value empty.
    if (d.valueForm == 2 && !rest.empty() && !separated)
        return ValueNeeded(d.valueType);
    if (d.valueForm != 1 && d.valueForm != 2)
        return 0;
    const std::string value = rest.empty() ? std::string() : rest.substr(1);
    // An optional value left out has nothing to check.
    if (value.empty())
        return 0;
    if (d.valueType == 2) {
        // The limit is stored before each comparison, so the message quotes the bound that was
        // broken. A bound of 0 means there is none.
        std::uint32_t n = 0;
        if (!ENGINE_SWITCHES::ParseNumber(value.c_str(), &n))
            return kMsgNumberNeeded;
        *limit = d.minimum;
        if (d.minimum != 0 && n < d.minimum)
            return kMsgNumberTooSmall;
        *limit = d.maximum;
        if (d.maximum != 0 && n > d.maximum)
            return kMsgNumberTooLarge;
        return 0;
    }
    if (d.valueType == 3 && !ENGINE_SWITCHES::IsValidPath(value.c_str()))
        return kMsgPathNeeded;
    // For text and paths the bounds apply to the length in characters, not to a numeric value.
    if (d.valueType == 1 || d.valueType == 3) {
        *limit = d.minimum;
        if (d.minimum != 0 && value.size() < d.minimum)
            return kMsgTooShort;
        *limit = d.maximum;
        if (d.maximum != 0 && value.size() > d.maximum)
            return kMsgTooLong;
    }
    return 0;
}

bool IsHelp(const char* text, bool* all) {
    *all = std::strcmp(text, "?*") == 0 || strcasecmp(text, "h+") == 0;
    return *all || std::strcmp(text, "?") == 0 || strcasecmp(text, "h") == 0 ||
           strcasecmp(text, "help") == 0 || strcasecmp(text, "-help") == 0;
}

// The help text on one line, broken into lines of at most 61 characters at blanks.
void AppendWrapped(std::string& out, std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (text.size() > kHelpWidth) {
        // The search includes index 61, so a blank there still gives a full line of 61 characters.
        // Without a blank the text is cut hard at 61.
        const std::size_t blank = text.find_last_of(' ', kHelpWidth);
        const std::size_t cut = blank != std::string::npos ? blank : kHelpWidth;
        out.append(text, 0, cut);
        // The blank at the break is swallowed, while a hard cut loses no character. Even a blank
        // at index 0 removes one character, so the loop ends.
        text.erase(0, blank != std::string::npos ? cut + 1 : cut);
        out += '\n';
        out.append(kContinuationIndent, ' ');
    }
    out += text;
}

} // namespace

// False means a null pointer or a malformed number. A number too large for 32 bits still returns
// true with 0xFFFFFFFF, which lets the caller's maximum reject it as too large rather than
// malformed.
bool ENGINE_SWITCHES::ParseNumber(const char* text, std::uint32_t* value) {
    if (text == nullptr || value == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    // A bare "0x" does not count as hexadecimal and then fails on the "x" in the decimal check.
    const bool hex = length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (length == 0)
        return false;
    // Every character is checked first because strtoull itself would accept leading blanks, a sign
    // or trailing text.
    for (std::size_t i = hex ? 2 : 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (hex ? std::isxdigit(c) == 0 : (c < '0' || c > '9'))
            return false;
    }
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    const unsigned long long n = std::strtoull(text, nullptr, 0);
    *value = errno == ERANGE || n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
    return true;
}

bool ENGINE_SWITCHES::IsValidPath(const char* /*text*/) {
    return true;
}

std::string ENGINE_SWITCHES::ParseCommandLine(int count, const char* const* texts,
                                              std::uint32_t* kind) {
    std::uint32_t ignored = 0;
    if (kind == nullptr)
        kind = &ignored;
    *kind = 0;
    // All results of an earlier call are cleared, so the parser can run again on the same object.
    args_.clear();
    for (int i = 0; texts != nullptr && i < count; ++i)
        args_.emplace_back(texts[i] != nullptr ? texts[i] : "");
    argCount_ = static_cast<std::uint32_t>(args_.size());
    given_.fill(0);
    // Index 0 is the program's own entry, so it can stand for a switch that was not given.
    for (auto& d : table_)
        d.argIndex = 0;

    std::string message;
    for (std::uint32_t i = 1; i < argCount_; ++i) {
        const std::string& text = args_[i];
        if (text.empty() || text[0] != '/') {
            *kind = kKindNoSwitch;
            // Returns before the working directory and debug output are set up, and discards an
            // error message found earlier.
            return BuildUsage(false);
        }
        const std::string body = text.substr(1);
        bool all = false;
        if (IsHelp(body.c_str(), &all)) {
            *kind = kKindHelp;
            return BuildUsage(all);
        }
        SWITCH_DESCRIPTOR* match = nullptr;
        // The name is compared as a prefix and the first row wins. A name that begins another
        // supported name must therefore come after it: with "AB" ahead of "ABC", "/ABC" would
        // match "AB" with "C" left over.
        for (auto& d : table_)
            if (d.supported != 0 && strncasecmp(body.c_str(), d.name, std::strlen(d.name)) == 0) {
                match = &d;
                break;
            }
        if (match == nullptr) {
            DbgPrint("Error: Unknown command line argument used - %s\n", text.c_str());
            // Only the first error is kept, but the loop goes on so that later switches are still
            // recorded.
            if (message.empty())
                message = Formatted(kMsgUnknown, text.c_str());
            continue;
        }
        std::uint32_t& group = given_[match->id >> 28];
        const std::uint32_t bit = match->id & 0x0FFFFFFF;
        // Must come before the bit is set below, or the first use would already count as a
        // repetition.
        if ((group & bit) != 0 && match->repeatable == 0 && message.empty())
            message = Formatted(kMsgTwice, match->name);
        group |= bit;
        // For a switch given several times, the last position stays.
        match->argIndex = i;
        std::uint32_t limit = 0;
        const std::uint32_t bad = CheckValue(*match, body.substr(std::strlen(match->name)), &limit);
        if (bad != 0 && message.empty())
            message = WithLimit(bad, match->name, limit);
    }
    if (message.empty())
        message = CheckConflicts();

    enSetWorkingDirectory(nullptr);
    // Reached even with an error message waiting, so the arguments can still be logged. The test
    // relies on given_ being complete by now.
    if (!IsSet(kSwitchNdbg) && DbgMgr != nullptr)
        DbgMgr->Init();
    // The count guards args_[0], which does not exist for an empty command line.
    if (DbgMgr != nullptr && argCount_ != 0) {
        DbgMgr->Print(4, "Running Program - %s\n\n", args_[0].c_str());
        if (argCount_ > 1)
            DbgMgr->Print(4, "Command line arguments used\n---------------------------\n");
        for (std::uint32_t i = 1; i < argCount_; ++i)
            DbgMgr->Print(4, "   %s\n", args_[i].c_str());
    }
    if (!message.empty())
        *kind = kKindError;
    return message;
}

std::string ENGINE_SWITCHES::CheckConflicts() const {
    auto given = [this](std::uint32_t id) { return (given_[id >> 28] & (id & 0x0FFFFFFF)) != 0; };
    // Only one conflict is reported; the second pair is looked at when the first is in order.
    if (given(kSwitchCbs) && given(kSwitchNbs))
        return Formatted(kMsgConflict, "CBS", "NBS");
    if (given(kSwitchIeb) && given(kSwitchUeb))
        return Formatted(kMsgConflict, "IEB", "UEB");
    return {};
}

std::string ENGINE_SWITCHES::BuildUsage(bool all) const {
    std::string out = "\n";
    for (const auto& d : table_) {
        // Asking for all adds the unlisted switches but never the unsupported ones.
        if (d.supported == 0 || (d.listed == 0 && !all))
            continue;
        std::string line = "/";
        line += d.name;
        if (d.valueForm == 1 || d.valueForm == 2) {
            line += d.valueForm == 1 ? "=" : "[=";
            if (d.valueType == 3)
                line += Message(kMsgPathPlaceholder);
            else if (d.valueType == 2)
                line += Message(kMsgNumberPlaceholder);
            else if (d.valueType == 1)
                line += Message(kMsgTextPlaceholder);
            if (d.valueForm == 2)
                line += "]";
        }
        // The switch is padded to 17 characters and one blank follows, so help starts at column
        // 18, where continuation lines are indented to. A 4-character switch gets 13 blanks here;
        // one of 17 or more gets only the blank below.
        if (line.size() < kNameColumn)
            line.append(kNameColumn - line.size(), ' ');
        line += ' ';
        // The wrap width counts the help text alone, not the switch column already in the line.
        AppendWrapped(line, d.helpMessage < 0 ? "???" : Message(d.helpMessage));
        line += '\n';
        out += line;
    }
    // The text keeps to the size of the buffer the usage was always built in.
    if (out.size() > kUsageSize - 1)
        out.resize(kUsageSize - 1);
    return out;
}

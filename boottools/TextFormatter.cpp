/*
 * Formats text in two passes over the same string. The first notes which argument positions are
 * named and so how many arguments may be used; the second copies plain characters and renders
 * placeholders into a Sink, which drops what does not fit. Both passes rely on ParsePlaceholder,
 * so they agree on what a placeholder is. Something that does not parse is shown as it stands.
 */
#include "boottools/TextFormatter.h"

#include <array>
#include <vector>

namespace boottools {
namespace {

constexpr int kPositions = 20;
// Bounds the padding and zero fill that one placeholder can ask for.
constexpr int kMaxWidth = 1024; // wider fields are cut to this; the buffer bounds the rest

enum class Kind : char { None, Char, Signed, Unsigned, Hex, HexUpper, Octal, Text, Pointer };

struct Placeholder {
    bool left = false, plus = false, zero = false, alt = false;
    int width = 0;
    Kind kind = Kind::None;
    int position = 0;       // 1..20
    std::size_t length = 0; // characters of the format it spans
};

Kind KindOf(char c) {
    switch (c) {
    case 'c':
        return Kind::Char;
    case 'd':
    case 'i':
        return Kind::Signed;
    case 'u':
        return Kind::Unsigned;
    case 'x':
        return Kind::Hex;
    case 'X':
        return Kind::HexUpper;
    case 'o':
        return Kind::Octal;
    case 's':
        return Kind::Text;
    case 'p':
        return Kind::Pointer;
    default:
        return Kind::None;
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the placeholder that starts at format[at] == '%'; false when it is not a valid one.
bool ParsePlaceholder(std::string_view f, std::size_t at, Placeholder& p) {
    // Flags may come in any order and may repeat. A 0 here is a flag; a 0 after the first other
    // digit belongs to the width.
    std::size_t i = at + 1;
    for (; i < f.size(); ++i) {
        char c = f[i];
        if (c == '-')
            p.left = true;
        else if (c == '+')
            p.plus = true;
        else if (c == '0')
            p.zero = true;
        else if (c == '#')
            p.alt = true;
        else
            break;
    }
    while (i < f.size() && IsDigit(f[i])) {
        // Digits past the limit are skipped but still consumed. The last accepted step gives at
        // most 1023 * 10 + 9, so the number cannot overflow before it is cut to 1024.
        if (p.width < kMaxWidth)
            p.width = p.width * 10 + (f[i] - '0');
        ++i;
    }
    if (p.width > kMaxWidth)
        p.width = kMaxWidth;
    bool letters = false;
    // The last letter other than l decides the kind, so "%lu1" is unsigned and the l has no
    // effect. A position must follow, hence the failure at the end of the format.
    while (i < f.size() && (f[i] == 'l' || KindOf(f[i]) != Kind::None)) {
        if (f[i] != 'l')
            p.kind = KindOf(f[i]);
        letters = true;
        ++i;
    }
    if (!letters || p.kind == Kind::None || i >= f.size())
        return false;
    // A bare position is one digit: "%d12" is argument 1 followed by the character 2. Argument 12
    // is written "%d(12)".
    if (f[i] >= '1' && f[i] <= '9') {
        p.position = f[i] - '0';
        ++i;
    } else if (f[i] == '(') {
        std::size_t j = i + 1;
        int n = 0;
        // Stopping once n exceeds 20 keeps a long run of digits from overflowing; the test below
        // then rejects it.
        while (j < f.size() && IsDigit(f[j]) && n <= kPositions) {
            n = n * 10 + (f[j] - '0');
            ++j;
        }
        if (j >= f.size() || f[j] != ')' || j == i + 1 || n < 1 || n > kPositions)
            return false;
        p.position = n;
        i = j + 1;
    } else {
        return false;
    }
    p.length = i - at;
    return true;
}

// Writes into the caller's buffer with one byte held back for the terminator. Further characters
// are dropped without an error, so a long result is cut.
class Sink {
public:
    Sink(char* buffer, std::size_t size) : buf_(buffer), cap_(size ? size - 1 : 0) {}
    void Put(char c) {
        if (len_ < cap_)
            buf_[len_++] = c;
    }
    void Put(std::string_view s) {
        for (char c : s)
            Put(c);
    }
    void Pad(int n, char c) {
        for (int k = 0; k < n && len_ < cap_; ++k)
            buf_[len_++] = c;
    }
    void Finish() {
        if (buf_)
            buf_[len_] = '\0';
    }

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

// Builds the digits from the right. The loop body runs once even for 0, which gives "0" and not an
// empty text.
std::string Digits(std::uint32_t v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string d;
    do {
        d.insert(d.begin(), set[v % base]);
        v /= base;
    } while (v);
    return d;
}

// Builds the body first, then pads it to the width. An argument of the wrong type is not an error:
// a text counts as 0 for a number, and a number shows nothing as a text.
void Render(Sink& out, const Placeholder& p, const FmtArg& a) {
    std::string body;
    if (p.kind == Kind::Char) {
        body.assign(1, static_cast<char>(a.isText ? 0 : (a.number & 0xFF)));
    } else if (p.kind == Kind::Text) {
        if (a.isText && !a.none)
            body.assign(a.text.substr(0, static_cast<std::size_t>(kMaxWidth) * 4));
    } else {
        std::uint32_t v = a.isText ? 0 : a.number;
        std::string prefix, digits;
        switch (p.kind) {
        case Kind::Signed: {
            auto s = static_cast<std::int32_t>(v);
            if (s < 0) {
                prefix = "-";
                // Negating as unsigned also works for the lowest value: 0x80000000 stays
                // 0x80000000 and prints as -2147483648.
                v = 0u - v;
            } else if (p.plus) {
                prefix = "+";
            }
            digits = Digits(v, 10, false);
            break;
        }
        case Kind::Unsigned:
        case Kind::Octal:
            if (p.plus)
                prefix = "+";
            digits = Digits(v, p.kind == Kind::Octal ? 8 : 10, false);
            break;
        case Kind::Hex:
        case Kind::HexUpper:
            if (p.plus)
                prefix = "+";
            if (p.alt)
                prefix += p.kind == Kind::Hex ? "0x" : "0X";
            digits = Digits(v, 16, p.kind == Kind::HexUpper);
            break;
        default: // pointer
            digits = Digits(v, 16, true);
            // A 32-bit value has at most 8 hex digits, so the subtraction cannot go below zero.
            digits.insert(0, 8 - digits.size(), '0');
            break;
        }
        // Zeros go between the prefix and the digits: "%+05d1" with 42 gives "+0042". Left
        // alignment turns the zero flag off.
        if (p.zero && !p.left) {
            int zeros = p.width - static_cast<int>(prefix.size() + digits.size());
            if (zeros > 0)
                digits.insert(0, static_cast<std::size_t>(zeros), '0');
        }
        body = prefix + digits;
    }
    // Negative when the body is wider than the field; Pad then adds nothing and the body is not
    // cut to the width.
    int pad = p.width - static_cast<int>(body.size());
    if (!p.left)
        out.Pad(pad, ' ');
    out.Put(body);
    if (p.left)
        out.Pad(pad, ' ');
}

} // namespace

char* FormatTextV(char* buffer, std::size_t size, std::string_view format,
                  std::span<const FmtArg> args) {
    if (!buffer || size == 0)
        return buffer;
    // First pass: which positions are named at all.
    std::array<Kind, kPositions + 1> kinds{};
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        Placeholder p;
        if (ParsePlaceholder(format, i, p)) {
            // A position named twice keeps the later kind, but only whether it is named matters
            // here.
            kinds[static_cast<std::size_t>(p.position)] = p.kind;
            i += p.length - 1;
        }
    }
    // Arguments are taken in position order up to the first position no placeholder names.
    int taken = 0;
    // With "%s1 %s3" and three arguments the count stops at 1, because position 2 is not named;
    // "%s3" is then printed literally.
    while (taken < kPositions && kinds[static_cast<std::size_t>(taken + 1)] != Kind::None &&
           static_cast<std::size_t>(taken) < args.size())
        ++taken;

    Sink out(buffer, size);
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.Put(c);
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.Put('%');
            ++i;
            continue;
        }
        Placeholder p;
        if (!ParsePlaceholder(format, i, p) || p.position > taken) {
            // Just the percent sign is put out; the following characters are copied by the next
            // rounds as plain text.
            out.Put('%');
            continue;
        }
        Render(out, p, args[static_cast<std::size_t>(p.position - 1)]);
        i += p.length - 1;
    }
    out.Finish();
    return buffer;
}

char* FormatText(char* buffer, std::size_t size, std::string_view format,
                 std::initializer_list<FmtArg> args) {
    return FormatTextV(buffer, size, format, std::span<const FmtArg>(args.begin(), args.size()));
}

std::string FormatString(std::string_view format, std::span<const FmtArg> args, std::size_t limit) {
    // One byte more than the limit, for the terminator.
    std::vector<char> buf(limit + 1);
    FormatTextV(buf.data(), buf.size(), format, args);
    // The copy ends at the first zero byte, so a zero character rendered by a placeholder cuts the
    // string there.
    return std::string(buf.data());
}

std::string FormatString(std::string_view format, std::initializer_list<FmtArg> args,
                         std::size_t limit) {
    return FormatString(format, std::span<const FmtArg>(args.begin(), args.size()), limit);
}

} // namespace boottools

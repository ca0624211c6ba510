/*
 * Keeps text as a counted block of 16-bit code units that copies share, next to an optional narrow
 * form cached for one code page. Code that writes characters in place detaches a shared block
 * first; the rest builds a new block through SetWide. Narrow input is widened on the way in, and
 * GetAnsi narrows on request and caches the result. GetBuffer turns this round: the string is
 * locked and its narrow buffer is the text until ReleaseBuffer widens it again. Having no text and
 * having an empty text are different states.
 */
#include "engine/support/JTString.h"

#include "engine/support/CodePage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Counts code units up to the terminator, so a surrogate pair counts as two. The pointer must not
// be null; callers test it first.
std::size_t WideLength(const char16_t* s) {
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Lower and upper case as the wide-character C library gives them in its default locale:
// ASCII and the Latin-1 letters, so that results never depend on the host's settings.
char16_t WideLower(char16_t c) {
    // The two cases lie 32 apart in both ranges: 0x41 becomes 0x61 and 0xC9 becomes 0xE9. 0xD7 is
    // the multiplication sign and has no lower case.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    return c;
}
char16_t WideUpper(char16_t c) {
    // 0xF7 is the division sign. 0xFF stays as it is because its upper case, U+0178, lies outside
    // Latin-1.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 32);
    return c;
}

// Kind 0 means the caller named no code page. The constructor from narrow text and GetBuffer do
// not use this: there 0 stands for the string's own kind_.
short AnsiKind(short kind) {
    return kind == 0 ? JTString::kKindWin : kind;
}

// The number the text starts with, read as the C library reads it: leading blanks, a sign and
// digits, the rest ignored. Only ASCII takes part, so the wide text is narrowed up to the first
// other character.
std::string NarrowPrefix(const char16_t* text, int length) {
    std::string out;
    for (int i = 0; i < length && text[i] < 0x80; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

} // namespace

// Takes over the text but not kind_, since the assignment leaves the code page of its target
// alone.
JTString::JTString(const JTString& other) {
    *this = other;
}

// With n of 0 or less the text runs to its terminator; otherwise it ends after n code units or at
// an earlier terminator. A null pointer leaves the string without text.
JTString::JTString(const char16_t* text, int n) {
    if (!text)
        return;
    std::size_t length = 0;
    while ((n <= 0 || length < static_cast<std::size_t>(n)) && text[length])
        ++length;
    SetWide(text, length);
}

// Here n counts bytes, not characters, so in a double-byte code page 4 bytes may be just two
// characters. The kind is kept in kind_ for later conversions.
JTString::JTString(const char* text, int n, short kind) {
    if (kind != 0)
        kind_ = kind;
    if (!text)
        return;
    std::size_t length = n > 0 ? strnlen(text, static_cast<std::size_t>(n)) : std::strlen(text);
    SetFromAnsi(text, length, kind_);
}

// A count below 1 gives no text at all, while a character that cannot be converted gives an empty
// text. The code page serves this one conversion and is not stored.
JTString::JTString(char c, int count, short kind) {
    if (count < 1)
        return;
    char16_t wide[4] = {};
    if (c != '\0') {
        const char one[2] = {c, '\0'};
        cpConvertString(kKindUcs2, wide, static_cast<unsigned>(AnsiKind(kind)), one, sizeof wide);
        if (!wide[0]) {
            SetWide(u"", 0); // nothing to convert it with
            return;
        }
    }
    // The character 0 gives count zero code units, as the text was always built.
    const std::u16string text(static_cast<std::size_t>(count), wide[0]);
    SetWide(text.c_str(), text.size());
}

JTString::JTString(long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%ld", value);
    *this = std::u16string(digits, digits + std::strlen(digits)).c_str();
}

JTString::JTString(unsigned long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%lu", value);
    *this = std::u16string(digits, digits + std::strlen(digits)).c_str();
}

JTString::JTString(double value) {
    char digits[64];
    // Forty significant digits show the binary value itself, so 0.1 reads
    // 0.1000000000000000055511151231257827021182, while 0.5 stays 0.5 because %g drops trailing
    // zeros. Sign, point and exponent still fit in 64 bytes.
    std::snprintf(digits, sizeof digits, "%.40g", value);
    *this = std::u16string(digits, digits + std::strlen(digits)).c_str();
}

JTString::~JTString() = default;

// Has to accompany a change of the wide text; otherwise GetAnsi would go on returning the narrow
// form of the old text.
void JTString::FreeAnsi() {
    ansi_.reset();
    ansiSize_ = 0;
    ansiKind_ = 0;
}

// Replaces the wide block but leaves the cached narrow form alone, so callers whose text changes
// call FreeAnsi themselves. Null text, a length whose terminator would not fit an int, or a failed
// allocation leaves the string without text; length 0 with a valid pointer gives an empty text.
void JTString::SetWide(const char16_t* text, std::size_t length) {
    if (!text || length >= static_cast<std::size_t>(INT_MAX)) {
        data_.Release();
        return;
    }
    auto* block = new (std::nothrow) UniData;
    char16_t* copy = block ? new (std::nothrow) char16_t[length + 1] : nullptr;
    if (!copy) {
        delete block;
        data_.Release();
        return;
    }
    // The copy is complete before the old block is let go, so the source may lie inside this
    // string's own wide text.
    std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    block->text = copy;
    block->length = static_cast<int>(length);
    block->capacity = static_cast<int>(length + 1);
    data_.Reset(block, SmartPtr<UniData>::kDeleteOne);
}

void JTString::SetFromAnsi(const char* text, std::size_t length, short kind) {
    // The converter wants a terminated text; widening never makes more characters than bytes.
    const std::string source(text, length);
    // Filled with zeros, so a conversion that writes nothing yields an empty text rather than no
    // text. The size passed to the converter is in bytes and includes the terminator.
    std::u16string wide(length + 1, u'\0');
    cpConvertString(kKindUcs2, wide.data(), static_cast<unsigned>(kind), source.c_str(),
                    (length + 1) * sizeof(char16_t));
    SetWide(wide.c_str(), WideLength(wide.c_str()));
}

// Copies the whole text for each call, so the cost of building a long text piece by piece grows
// with its length.
void JTString::Append(const char16_t* text, std::size_t length) {
    if (Frozen() || !text || length == 0)
        return;
    const char16_t* own = WStr();
    if (!own) {
        FreeAnsi();
        SetWide(text, length);
        return;
    }
    // A new block: sharers of the old one keep it as it was.
    std::u16string joined(own, static_cast<std::size_t>(GetLength()));
    joined.append(text, length);
    FreeAnsi();
    SetWide(joined.c_str(), joined.size());
}

JTString& JTString::operator=(const JTString& other) {
    if (&other == this || Frozen())
        return *this;
    // The usual case costs no copy of the text: both strings point at one block, and MakeUnique
    // parts them before either writes into it.
    if (!IsLocked() && !other.IsLocked()) {
        FreeAnsi();
        data_.Share(other.data_);
        // The source has no text, so this string must lose its own as well.
        if (!other.data_.HasHolder())
            data_.Release();
        return *this;
    }
    // A locked string is read through its handed-out buffer, and a locked holder is never
    // shared: copy by value.
    FreeAnsi();
    if (other.ansi_) {
        // The length is bounded by the buffer size because the caller holding the buffer may have
        // overwritten the terminator.
        const std::size_t n = strnlen(other.ansi_.get(), other.ansiSize_);
        SetFromAnsi(other.ansi_.get(), n, other.kind_);
    } else {
        const char16_t* text = other.WStr();
        SetWide(text, text ? static_cast<std::size_t>(other.GetLength()) : 0);
    }
    return *this;
}

JTString& JTString::AssignWide(const char16_t* text) {
    if (Frozen())
        return *this;
    FreeAnsi();
    SetWide(text, text ? WideLength(text) : 0);
    return *this;
}

// Null clears the string. Otherwise the text is widened and the original bytes are cached beside
// it, so that GetAnsi in the same code page returns them as given, without a round trip through
// the converter. kind_ does not change.
JTString& JTString::AssignAnsi(const char* text, short kind) {
    if (Frozen())
        return *this;
    FreeAnsi();
    if (!text) {
        data_.Release();
        return *this;
    }
    kind = AnsiKind(kind);
    const std::size_t length = std::strlen(text);
    SetFromAnsi(text, length, kind);
    if (!HasText())
        return *this;
    ansi_.reset(new (std::nothrow) char[length + 1]);
    if (ansi_) {
        std::memcpy(ansi_.get(), text, length + 1);
        ansiSize_ = length + 1;
        ansiKind_ = kind;
    }
    return *this;
}

// The range excludes last. A null or reversed range leaves the string as it was, unlike a null
// text in AssignAnsi. The range is copied before anything is freed, so it may point into this
// string's own narrow form; it ends early at a zero byte.
JTString& JTString::AssignAnsiRange(const char* first, const char* last, short kind) {
    if (!first || !last || last < first)
        return *this;
    const std::string range(first, last);
    return AssignAnsi(range.c_str(), kind);
}

JTString& JTString::AssignWideRange(const char16_t* first, const char16_t* last) {
    if (Frozen())
        return *this;
    if (!first || !last || last < first)
        return *this;
    std::size_t length = 0;
    // Stops at a zero code unit even when the range goes on.
    while (first + length < last && first[length])
        ++length;
    FreeAnsi();
    SetWide(first, length);
    return *this;
}

JTString& JTString::operator+=(const char16_t* text) {
    Append(text, text ? WideLength(text) : 0);
    return *this;
}

JTString& JTString::operator+=(const char* text) {
    if (!text || Frozen())
        return *this;
    // The bytes are read in the string's own code page, kind_, whereas the operator for a single
    // char reads its byte in kKindWin.
    const JTString converted(text, 0, kind_);
    return *this += converted;
}

JTString& JTString::operator+=(char c) {
    if (Frozen())
        return *this;
    const JTString converted(c, 1, kKindWin);
    return *this += converted;
}

// Appends by stored length, so zero code units inside the other text come along; the operator for
// a plain wide pointer stops at the first one.
JTString& JTString::operator+=(const JTString& other) {
    const char16_t* text = other.WStr();
    if (!text)
        return *this;
    // Copied first: other may be this string.
    const std::u16string copy(text, static_cast<std::size_t>(other.GetLength()));
    Append(copy.c_str(), copy.size());
    return *this;
}

JTString operator+(const JTString& a, const JTString& b) {
    JTString joined(a);
    joined += b;
    return joined;
}

const char16_t* JTString::WStr() const {
    const UniData* block = data_.Get();
    return block ? block->text : nullptr;
}

// A locked string reports 0, because the block standing in for its text has no wide text.
int JTString::GetLength() const {
    const UniData* block = data_.Get();
    return block && block->text ? block->length : 0;
}

char16_t JTString::GetAt(int index) const {
    const char16_t* text = WStr();
    if (!text || index < 0 || index >= GetLength())
        return 0;
    return text[index];
}

// Returns the cached form when the code page matches, else replaces it, which ends the life of a
// pointer returned earlier. While the string is locked, the handed-out buffer comes back whatever
// kind is asked for. Null means no text or no memory.
const char* JTString::GetAnsi(short kind) {
    kind = AnsiKind(kind);
    const char16_t* text = WStr();
    if (IsLocked() || !text)
        return ansi_.get();
    if (ansi_ && ansiKind_ == kind)
        return ansi_.get();
    FreeAnsi();
    const std::size_t size = 2 * static_cast<std::size_t>(GetLength()) + 1;
    ansi_.reset(new (std::nothrow) char[size]);
    if (!ansi_)
        return nullptr;
    ansiSize_ = size;
    ansiKind_ = kind;
    cpConvertString(static_cast<unsigned>(kind), ansi_.get(), kKindUcs2, text, size);
    return ansi_.get();
}

const char* JTString::CStr() {
    MakeUnique();
    return GetAnsi(kind_);
}

// Gives the first byte, which in a multi-byte code page may be just the lead byte of a character.
char JTString::FirstAnsiChar() {
    if (!HasText())
        return 0;
    const char* ansi = GetAnsi(kind_);
    return ansi ? ansi[0] : 0;
}

int JTString::ToInt() const {
    if (GetLength() == 0)
        return 0;
    const long value = std::strtol(NarrowPrefix(WStr(), GetLength()).c_str(), nullptr, 10);
    // Where long has 64 bits, strtol lets values beyond int through, so they are clamped here:
    // 3000000000 becomes 2147483647.
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

unsigned long JTString::ToULong() const {
    if (GetLength() == 0)
        return 0;
    // As a 32-bit unsigned long: a minus sign negates modulo 2^32, too large a number gives
    // the largest value.
    const std::string narrow = NarrowPrefix(WStr(), GetLength());
    std::size_t i = 0;
    while (i < narrow.size() && (narrow[i] == ' ' || (narrow[i] >= '\t' && narrow[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-'))
        negative = narrow[i++] == '-';
    std::uint64_t magnitude = 0;
    for (; i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(narrow[i] - '0');
        // Testing after each digit keeps the 64-bit magnitude from overflowing. This return comes
        // before the sign is applied, so -5000000000 also gives 4294967295.
        if (magnitude > UINT32_MAX)
            return UINT32_MAX;
    }
    const std::uint32_t value = static_cast<std::uint32_t>(magnitude);
    // Unsigned subtraction wraps: -1 becomes 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

double JTString::ToDouble() const {
    if (GetLength() == 0)
        return 0.0;
    return std::strtod(NarrowPrefix(WStr(), GetLength()).c_str(), nullptr);
}

bool JTString::operator==(const JTString& other) const {
    const char16_t* a = WStr();
    const char16_t* b = other.WStr();
    // A string without text equals another without text, but not an empty one.
    if (!a || !b)
        return !a && !b;
    return GetLength() == other.GetLength() &&
           std::memcmp(a, b, static_cast<std::size_t>(GetLength()) * sizeof(char16_t)) == 0;
}

bool JTString::operator==(const char16_t* text) const {
    const char16_t* own = WStr();
    if (!text || !own)
        return !text && !own;
    const std::size_t length = WideLength(text);
    return length == static_cast<std::size_t>(GetLength()) &&
           std::memcmp(own, text, length * sizeof(char16_t)) == 0;
}

// Orders by code unit value, without regard to language or case, and ends at the first zero code
// unit. A string without text comes before one that has text, even an empty one.
int JTString::Compare(const JTString& other) const {
    const char16_t* a = WStr();
    const char16_t* b = other.WStr();
    if (!b)
        return a ? 1 : 0;
    if (!a)
        return -1;
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

// A negative n, or one past the end, takes the rest: on "hello", Mid(1, 3) gives "ell" and Mid(3,
// 9) gives "lo". A negative start becomes 0 without shortening n.
JTString JTString::Mid(int start, int n) const {
    const int length = GetLength();
    if (start < 0)
        start = 0; // a caller error; never read before the text
    // n of 0 must be caught here, because the constructor used below reads a count of 0 as "up to
    // the terminator".
    if (n == 0 || !WStr() || length == 0 || start >= length)
        return JTString(u"");
    const int available = length - start;
    const int count = (n < 1 || n > available) ? available : n;
    return JTString(WStr() + start, count);
}

JTString JTString::Right(int n) const {
    const int length = GetLength();
    if (n <= 0 || !WStr())
        return JTString(u"");
    if (n >= length)
        return JTString(WStr());
    return JTString(WStr() + (length - n));
}

// To be called before writing into the block, or the strings sharing it would change too. The
// narrow cache stays, as the text is the same.
void JTString::MakeUnique() {
    if (IsLocked() || !WStr() || data_.GetCount() < 2)
        return;
    const std::u16string copy(WStr(), static_cast<std::size_t>(GetLength()));
    SetWide(copy.c_str(), copy.size());
}

JTString& JTString::MakeLower() {
    if (IsLocked() || !WStr())
        return *this;
    MakeUnique();
    // The cached narrow form still has the old case.
    FreeAnsi();
    UniData* block = data_.Get();
    for (int i = 0; i < block->length; ++i)
        block->text[i] = WideLower(block->text[i]);
    return *this;
}

JTString JTString::ToLower() const {
    JTString copy;
    const char16_t* text = WStr();
    if (!text)
        return copy;
    std::u16string lowered(text, static_cast<std::size_t>(GetLength()));
    for (auto& c : lowered)
        c = WideLower(c);
    copy.SetWide(lowered.c_str(), lowered.size());
    return copy;
}

// Returns the index of the first match at or after start, or -1. A bound above 0 limits where a
// match may begin, not where it ends; 0 or less sets no limit. An empty pattern is not found.
int JTString::Find(const JTString& pattern, int start, bool matchCase, int bound) const {
    const char16_t* text = WStr();
    const char16_t* pat = pattern.WStr();
    const int length = GetLength();
    const int patLength = pattern.GetLength();
    if (!text || !pat || length == 0 || patLength == 0 || start < 0 || start >= length ||
        length < patLength)
        return -1;
    const int limit = bound > 0 && bound < length ? bound : length; // a match begins before it
    // A character without case, such as a digit, matches the same either way, so the exact
    // comparison serves.
    if (patLength == 1 && WideLower(pat[0]) == WideUpper(pat[0]))
        matchCase = true;
    if (matchCase) {
        for (int i = start; i + patLength <= length; ++i) {
            // The first hit decides: if it begins at or after the bound, later ones do too.
            if (std::memcmp(text + i, pat, static_cast<std::size_t>(patLength) * 2) == 0)
                return (bound > 0 && i >= bound) ? -1 : i;
        }
        return -1;
    }
    if (patLength == 1) {
        const char16_t wanted = WideLower(pat[0]);
        for (int i = start; i < limit; ++i)
            if (WideLower(text[i]) == wanted)
                return i;
        return -1;
    }
    const JTString lowered = pattern.ToLower();
    const char16_t* low = lowered.WStr();
    int matched = 0;
    for (int i = start; i < length;) {
        // Tested just when no partial match is under way, so a match begun before the bound may
        // run past it.
        if (matched == 0 && i >= limit)
            return -1;
        if (WideLower(text[i]) == low[matched]) {
            ++i;
            if (++matched == patLength)
                return i - patLength;
        } else if (matched > 0) {
            // Without stepping back, overlapping starts would be missed. Looking for "ab" in
            // "aab", the mismatch at index 1 resumes at 1 - 1 + 1 = 1, and the match at 1 is
            // found.
            i = i - matched + 1; // resume one after where the partial match began
            matched = 0;
        } else {
            ++i;
        }
    }
    return -1;
}

// Puts text in place of len code units at pos and returns the new length: on "hello", Replace(1,
// 3, "a") joins "h", "a" and "o" and returns 3. A pos beyond the end appends. The result is built
// apart, so text may be this very string.
int JTString::Replace(int pos, int len, const JTString& text) {
    if (pos < 0)
        pos = 0;
    if (len < 0)
        len = 0;
    JTString joined = Mid(0, pos);
    joined += text;
    const long tail = static_cast<long>(pos) + len;
    if (tail < GetLength())
        joined += Mid(static_cast<int>(tail), -1);
    *this = joined;
    return GetLength();
}

JTString& JTString::ReplaceAll(const JTString& pattern, const JTString& replacement, bool matchCase,
                               int* count) {
    int replaced = 0;
    // Assignment leaves a frozen string unchanged, so with an empty replacement the loop could
    // find the same match for ever.
    if (!Frozen()) {
        const int patLength = pattern.GetLength();
        const int replLength = replacement.GetLength();
        int start = 0;
        for (int at; (at = Find(pattern, start, matchCase, 0)) >= 0;) {
            Replace(at, patLength, replacement);
            ++replaced;
            // The search goes on behind the inserted text, so a replacement containing the pattern
            // is not replaced again: "a" to "ab" in "aa" gives "abab" with a count of 2.
            start = at + replLength;
        }
    }
    if (count)
        *count = replaced;
    return *this;
}

// Hands out a writable narrow buffer with room for n bytes and a terminator, and locks the string.
// Until ReleaseBuffer is called the wide text is gone, so WStr gives null. Null is returned when
// memory runs out.
char* JTString::GetBuffer(int n, short kind) {
    if (kind == 0)
        kind = kind_;
    if (n < 0)
        n = 0;
    std::size_t current = ansi_ ? strnlen(ansi_.get(), ansiSize_) : 0;
    std::size_t want = static_cast<std::size_t>(n);
    // With no size asked for and no narrow text at hand, the size comes from the wide capacity,
    // scaled by the bytes a character may take. "abc" has capacity 4, which gives 8 for page 932
    // and 16 for 65001, plus the terminator.
    if (n == 0 && current == 0) {
        std::size_t capacity = WStr() ? static_cast<std::size_t>(data_.Get()->capacity) : 0;
        const auto page = static_cast<std::uint16_t>(kind);
        if (page == 932 || page == 936 || page == 949 || page == 950)
            capacity *= 2;
        else if (page == 65001)
            capacity *= 4;
        current = want = capacity;
    }
    if (current < want || !ansi_ || ansiKind_ != kind) {
        // Converted before the old form goes: it may be the only copy of the text.
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[want + 1]);
        if (buffer) {
            buffer[0] = '\0';
            if (WStr() && want > 0) {
                // want characters and the terminator: the whole buffer.
                cpConvertString(static_cast<unsigned>(kind), buffer.get(), kKindUcs2, WStr(),
                                want + 1);
            } else if (IsLocked() && ansi_ && ansiKind_ == kind) {
                // Asked again while out: the text lives only in the old buffer.
                const std::size_t n = std::min(strnlen(ansi_.get(), ansiSize_), want);
                std::memcpy(buffer.get(), ansi_.get(), n);
                buffer[n] = '\0';
            }
            buffer[want] = '\0';
        }
        FreeAnsi();
        ansi_ = std::move(buffer);
        if (ansi_) {
            ansiSize_ = want + 1;
            ansiKind_ = kind;
        }
    }
    // The string now reads as the buffer: an empty block, locked so that nobody shares it.
    auto* block = new (std::nothrow) UniData;
    if (block) {
        block->length = static_cast<int>(current);
        block->capacity = static_cast<int>(want + 1);
        if (data_.Reset(block, SmartPtr<UniData>::kDeleteOne))
            data_.Lock();
    } else {
        data_.Release();
    }
    return ansi_.get();
}

// Ends what GetBuffer began. A positive newLength cuts the text there; otherwise it ends at the
// first zero byte the caller left. The buffer stays as the cached narrow form.
void JTString::ReleaseBuffer(int newLength) {
    if (!IsLocked())
        return;
    data_.Unlock();
    // GetBuffer got no memory for its buffer, so there is nothing to widen and the string ends up
    // without text.
    if (!ansi_) {
        data_.Release();
        return;
    }
    if (newLength > 0 && static_cast<std::size_t>(newLength) < ansiSize_)
        ansi_[static_cast<std::size_t>(newLength)] = '\0';
    ansi_[ansiSize_ - 1] = '\0'; // whatever the caller wrote, the text ends inside the buffer
    SetFromAnsi(ansi_.get(), std::strlen(ansi_.get()), kind_);
}

// Writes one code unit, lengthening the text if needed: putting x at index 4 of "ab" fills indexes
// 2 and 3 with blanks and makes the length 5. A string without text or with its buffer handed out
// is left alone.
void JTString::SetAt(JTString& string, int index, char16_t c) {
    if (index < 0 || !string.WStr() || string.GetBufferState() == 2)
        return;
    string.MakeUnique();
    string.FreeAnsi();
    UniData* block = string.data_.Get();
    if (block == nullptr || index > INT_MAX - 2)
        return;
    if (index + 1 >= block->capacity) {
        // Room for the index and the terminator, grown in steps that keep appends cheap.
        const long long n = index + 2;
        long long size = 0;
        // A far jump rounds up to a multiple of 128, a near one by a step that grows with the
        // text. From capacity 11, index 10 needs 12 and gets 64, while index 200 needs 202 and
        // gets 256.
        if (n - block->capacity >= 16)
            size = (n / 128 + 1) * 128;
        else {
            const long long step = n < 256 ? 64 : n < 1024 ? 256 : n < 8192 ? 1024 : 4096;
            size = (n / step + 1) * step;
        }
        if (size > INT_MAX)
            return;
        auto* text = new (std::nothrow) char16_t[static_cast<std::size_t>(size)];
        if (text == nullptr)
            return;
        // The terminator is not copied: growth happens just when index lies at or past the end, so
        // the branch below writes a new one.
        std::copy(block->text, block->text + block->length, text);
        delete[] block->text;
        block->text = text;
        block->capacity = static_cast<int>(size);
    }
    if (index >= block->length) {
        std::fill(block->text + block->length, block->text + index, u' ');
        block->text[index + 1] = 0;
        block->length = index + 1;
    }
    block->text[index] = c;
}

// 0 means not locked, 2 that a narrow buffer is handed out, and 1 that the string is locked
// without one, as after a failed allocation in GetBuffer.
int JTString::GetBufferState() const {
    if (!IsLocked())
        return 0;
    return ansi_ ? 2 : 1;
}

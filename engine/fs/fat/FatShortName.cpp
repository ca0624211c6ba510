/*
 * Builds, checks and counts up 8.3 names and packs DOS dates and times. A long name is
 * upper-cased, converted to the DOS code page and cut down to a basis name, whose numeric tail can
 * then be raised until the caller finds a free one; a separate step lays a name out as the 11-byte
 * field of a directory entry. The byte scans go forward from the start of the text, because only
 * that way can a trail byte be told from a character of its own. They depend on the current code
 * page, which is asked for anew on each call and not kept.
 */
#include "engine/fs/fat/FatShortName.h"

#include "engine/support/CodePage.h"

#include <cstring>
#include <string>

namespace {
unsigned DbcsPage();
} // namespace

// The field is first filled with blanks, so short parts are padded and a null name gives a blank
// field. Without FAT_NAME_RAW, "C:\readme.txt" loses the drive and the backslash, "readme" fills
// bytes 0 to 5, the period moves on to byte 8, and the result is "README  TXT".
void fatFormatNameField(const char* name, std::uint8_t* field11, std::uint32_t flags) {
    std::memset(field11, ' ', 11);
    if (name == nullptr)
        return;
    const char* p = name;
    if (!(flags & FAT_NAME_RAW)) {
        if (const char* colon = std::strchr(p, ':'))
            p = colon + 1;
        if (*p == '\\')
            ++p;
    }
    const unsigned dbcs = DbcsPage();
    std::size_t at = 0;
    for (; *p != '\0' && at < 11; ++p) {
        if (!(flags & FAT_NAME_RAW)) {
            // One leading backslash was skipped above, so the next one ends the name: of a longer
            // path only the first component is taken.
            if (*p == '\\')
                break;
            if (*p == '.') {
                at = 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(*p);
        if (dbcs != 0 && cpIsLeadByte(c, dbcs)) {
            // A double-byte character goes whole into its part of the field, or becomes '_'.
            const std::size_t end = (flags & FAT_NAME_RAW) || at >= 8 ? 11 : 8;
            // At byte 7 of the base a two-byte character would spill into the extension, so '_'
            // takes its place. Its trail byte is skipped as well, or it would be read as a
            // character of its own.
            if (p[1] != '\0' && at + 2 <= end) {
                field11[at++] = c;
                field11[at++] = static_cast<std::uint8_t>(*++p);
            } else {
                field11[at++] = '_';
                if (p[1] != '\0')
                    ++p;
            }
            continue;
        }
        // Only a to z are raised; bytes from 128 up go in as they are.
        field11[at++] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
    }
}

// Works on copies of base and extension and writes back at the very end, so the caller's name is
// unchanged whenever the result is false. "FOO~1.TXT" becomes "FOO~2.TXT".
bool fatIncrementNumericTail(char* name) {
    if (name == nullptr)
        return false;
    std::string whole(name, strnlen(name, 12));
    const char* dotAt = fatStrChr(whole.c_str(), '.');
    const std::size_t dot =
        dotAt ? static_cast<std::size_t>(dotAt - whole.c_str()) : std::string::npos;
    std::string base = whole.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : whole.substr(dot);
    const char* tildeAt = fatStrRChr(base.c_str(), '~');
    if (tildeAt == nullptr) {
        base += "~1";
    } else {
        const std::size_t tilde = static_cast<std::size_t>(tildeAt - base.c_str());
        if (tilde + 1 == base.size())
            return false;
        bool carry = true;
        // Counts up from the last digit as on paper: a 9 turns to 0 and carries on to the left.
        // Anything but a digit after the tilde means that this is no numeric tail.
        for (std::size_t i = base.size() - 1; i > tilde && carry; --i) {
            char& c = base[i];
            if (c == '9') {
                c = '0';
            } else if (c >= '0' && c < '9') {
                ++c;
                carry = false;
            } else {
                return false;
            }
        }
        if (carry) {
            // The tail grows by a digit at the cost of one base character, double-byte or not.
            if (tilde < 2)
                return false;
            const char* start = base.c_str();
            const std::size_t before =
                static_cast<std::size_t>(fatPrevCharStart(start, start + tilde) - start);
            // All digits were 9 and are now 0. For "ABCDEF~9" the tilde becomes '1', giving
            // "ABCDEF10", and then the character before it becomes the tilde: "ABCDE~10". A
            // double-byte character there shrinks to one byte, so the base gets a byte shorter.
            base[tilde] = '1';
            base.replace(before, tilde - before, 1, '~');
        }
    }
    std::string result = base + ext;
    // 12 bytes are 8, the period and 3; with the terminator they fill the 13-byte buffer.
    if (result.size() > 12)
        return false;
    std::memcpy(name, result.c_str(), result.size() + 1);
    return true;
}

// The year field counts from 1980, and 1980 * 512 leaves 30720 in 16 bits, so the cast finishes
// the subtraction. For 2 January 2000 the sum is 1024034; less 30720 and cut to 16 bits it is
// 10274, which is 20 * 512 + 1 * 32 + 2.
std::uint16_t fatDosDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    return static_cast<std::uint16_t>(day + month * 32 + year * 512 - 30720);
}

// Seconds are stored in units of two, so an odd second is lost: 13:45:31 gives 26624 + 1440 + 15 =
// 28079.
std::uint16_t fatDosTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

bool fatIsValidLongName(const char16_t* name) {
    if (name == nullptr)
        return false;
    static const char kAllowed[] = " !#$%&'()-.^_`{}~@+,;=[]";
    std::size_t length = 0;
    for (; name[length] != 0; ++length) {
        // A name of exactly 255 characters ends before this test can fail. An empty name passes.
        if (length >= 255)
            return false;
        char16_t c = name[length];
        if (c > 127 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            continue;
        if (std::strchr(kAllowed, static_cast<char>(c)) == nullptr)
            return false;
    }
    return true;
}

// --- Double-byte aware byte searches -----------------------------------------------------------

namespace {

// Returns 0 for a single-byte code page, which the callers take as "every byte is a character".
// They fetch it once before a scan, so one scan uses one code page throughout.
unsigned DbcsPage() {
    const unsigned cp = cpGetCurrentCodePage();
    return cpIsDbcsCodePage(cp) ? cp : 0;
}

// Bytes of the character at p: 2 for a lead byte followed by another byte.
std::size_t CharBytes(const char* p, unsigned dbcs) {
    // A lead byte right before the terminator counts as one byte, so that a scan does not step
    // over the end of the text.
    return dbcs != 0 && cpIsLeadByte(static_cast<std::uint8_t>(*p), dbcs) && p[1] != '\0' ? 2 : 1;
}

// The punctuation an 8.3 name may hold.
bool IsShortNamePunct(std::uint8_t c) {
    static const char kPunct[] = "!#$%&'()-^_`{}~@";
    // strchr also finds the terminator of the list, so 0 has to be ruled out first.
    return c != 0 && std::strchr(kPunct, c) != nullptr;
}

bool IsShortNameByte(std::uint8_t c) {
    return c >= 128 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == ' ' || IsShortNamePunct(c);
}

} // namespace

char* fatStrChr(const char* text, char c) {
    if (text == nullptr)
        return nullptr;
    const unsigned dbcs = DbcsPage();
    for (const char* p = text;; p += CharBytes(p, dbcs)) {
        // The match is tested before the end, so a search for '\0' yields the terminator, as with
        // strchr.
        if (*p == c)
            return const_cast<char*>(p);
        if (*p == '\0')
            return nullptr;
    }
}

char* fatStrRChr(const char* text, char c) {
    if (text == nullptr)
        return nullptr;
    const unsigned dbcs = DbcsPage();
    const char* found = nullptr;
    // Runs from the front although the last match is wanted: going backwards, a trail byte could
    // not be told from a single-byte character.
    for (const char* p = text;; p += CharBytes(p, dbcs)) {
        if (*p == c)
            found = p;
        if (*p == '\0')
            return const_cast<char*>(found);
    }
}

bool fatIsCharAt(const char* text, std::size_t at, char c) {
    if (text == nullptr)
        return false;
    const unsigned dbcs = DbcsPage();
    // Only a byte that starts a character can be the character: a trail byte may look like it.
    std::size_t i = 0;
    while (i < at && text[i] != '\0')
        i += CharBytes(text + i, dbcs);
    // If `at` falls on a trail byte, the walk lands one past it; if the text is shorter, it stops
    // before. In both cases the first comparison fails and text[at] is not read.
    return i == at && text[at] == c &&
           !(dbcs != 0 && cpIsLeadByte(static_cast<std::uint8_t>(c), dbcs));
}

const char* fatPrevCharStart(const char* begin, const char* end) {
    // An empty or inverted range gives back `begin`, so the result can equal the start without a
    // character lying before `end`.
    if (begin == nullptr || end == nullptr || end <= begin)
        return begin;
    const unsigned dbcs = DbcsPage();
    const char* last = begin;
    for (const char* p = begin; p < end && *p != '\0'; p += CharBytes(p, dbcs))
        last = p;
    return last;
}

// --- Short-name validity -----------------------------------------------------------------------

bool fatIsValidShortName(const char* name, bool allow11) {
    if (name == nullptr || *name == '\0')
        return false;
    const unsigned dbcs = DbcsPage();
    std::size_t base = 0;
    std::size_t ext = 0;
    bool period = false;
    for (const char* p = name; *p != '\0';) {
        const auto c = static_cast<std::uint8_t>(*p);
        if (c == '.') {
            // A second period or one without a base before it is refused; a period with nothing
            // behind it is accepted.
            if (period || base == 0)
                return false;
            period = true;
            ++p;
            continue;
        }
        std::size_t k = 1;
        if (dbcs != 0 && cpIsLeadByte(c, dbcs)) {
            if (p[1] == '\0')
                return false;
            k = 2;
        } else if (!IsShortNameByte(c)) {
            return false;
        }
        (period ? ext : base) += k;
        p += k;
    }
    // allow11 matters only without a period: with one, the base is held to 8 bytes in either case.
    if (period)
        return base <= 8 && ext <= 3;
    return base <= (allow11 ? 11u : 8u);
}

bool fatIsValidShortNameW(const char16_t* name, bool allow11) {
    if (name == nullptr)
        return false;
    std::size_t length = 0;
    while (name[length] != 0)
        if (++length > 12)
            return false; // no 8.3 name has more characters
    // Twelve characters of at most two bytes and the terminator fit with room to spare.
    char dos[32];
    cpConvertString(CP_KIND_DOS, dos, CP_KIND_UCS2, name, sizeof dos);
    // An empty result from a non-empty name means that the conversion failed.
    if (std::strlen(dos) == 0 && length != 0)
        return false;
    return fatIsValidShortName(dos, allow11);
}

// Stricter than fatIsValidShortName: a blank passes only in a label, and lower case is reported
// separately. Each part has its own limit, 8 bytes and then 3, or 11 in one piece for a label.
std::uint32_t fatCheckShortName(const char16_t* name, bool label) {
    if (name == nullptr)
        return FAT_SHORT_INVALID;
    std::size_t length = 0;
    while (name[length] != 0)
        if (++length > 259)
            return FAT_SHORT_INVALID;
    char dos[260];
    cpConvertString(CP_KIND_DOS, dos, CP_KIND_UCS2, name, sizeof dos);
    if (dos[0] == '\0')
        return FAT_SHORT_INVALID;
    const unsigned dbcs = DbcsPage();
    std::uint32_t result = FAT_SHORT_VALID;
    std::size_t limit = label ? 11 : 8;
    std::size_t used = 0;
    bool inExtension = false;
    for (const char* p = dos; *p != '\0';) {
        const auto c = static_cast<std::uint8_t>(*p);
        // In a label, or after the first period, a period falls through to the character test
        // below and is refused there.
        if (!label && c == '.' && !inExtension) {
            inExtension = true;
            used = 0;
            limit = 3;
            ++p;
            continue;
        }
        if (dbcs != 0 && cpIsLeadByte(c, dbcs)) {
            if (used + 2 > limit || !cpIsTrailByte(static_cast<std::uint8_t>(p[1]), dbcs))
                return FAT_SHORT_INVALID;
            used += 2;
            p += 2;
            continue;
        }
        if (used + 1 > limit)
            return FAT_SHORT_INVALID;
        if (c >= 'a' && c <= 'z') {
            // Scanning goes on after a lower-case letter, since a later character can still make
            // the name invalid.
            result = FAT_SHORT_LOWER;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128 ||
                     IsShortNamePunct(c) || (label && c == ' '))) {
            return FAT_SHORT_INVALID;
        }
        ++used;
        ++p;
    }
    return result;
}

// --- Basis names -------------------------------------------------------------------------------

void fatGenerateBasisNameEx(const char16_t* longName, char* basis13, bool* caseChanged,
                            bool* lossy) {
    // Upper-cases, converts, replaces, strips and cuts, in that order, and notes any loss on the
    // way, because a loss is what calls for the "~1" tail. Case changes are reported apart and add
    // no tail.
    bool changed = false;
    bool lost = false;
    if (basis13 != nullptr)
        basis13[0] = '\0';
    if (longName == nullptr || basis13 == nullptr) {
        if (caseChanged != nullptr)
            *caseChanged = false;
        if (lossy != nullptr)
            *lossy = false;
        return;
    }
    char16_t upper[256] = {};
    std::size_t length = 0;
    // Longer names are cut at 255 characters; the zeroed array supplies the terminator.
    while (longName[length] != 0 && length < 255) {
        upper[length] = longName[length];
        ++length;
    }
    cpToUpper(CP_KIND_UCS2, upper);
    changed = std::memcmp(upper, longName, length * 2) != 0;
    char dos[258];
    cpConvertString(CP_KIND_DOS, dos, CP_KIND_UCS2, upper, sizeof dos);
    const unsigned dbcs = DbcsPage();
    for (char* p = dos; *p != '\0'; p += CharBytes(p, dbcs)) {
        // The width is checked first because a trail byte may have the value of one of these
        // characters and must stay.
        if (CharBytes(p, dbcs) == 1 && std::strchr("?+,;=[]", *p) != nullptr) {
            *p = '_';
            lost = true;
        }
    }
    // Blanks go, and every period but the last one that follows a kept character.
    const char* lastPeriod = fatStrRChr(dos, '.');
    std::string text;
    for (const char* p = dos; *p != '\0';) {
        const std::size_t k = CharBytes(p, dbcs);
        // ".a b.c.txt" loses its leading period, the blank and the middle period and becomes
        // "ABC.TXT". Since something was lost, the tail follows: "ABC~1.TXT".
        if (k == 1 && (*p == ' ' || (*p == '.' && (text.empty() || p != lastPeriod)))) {
            lost = true;
        } else {
            text.append(p, k);
        }
        p += k;
    }
    std::string base = text;
    std::string ext;
    if (const char* period = fatStrRChr(text.c_str(), '.')) {
        const std::size_t at = static_cast<std::size_t>(period - text.c_str());
        base = text.substr(0, at);
        ext = text.substr(at + 1);
    }
    // Cuts to at most `bytes` bytes, never inside a double-byte character.
    auto cutTo = [&](std::string& s, std::size_t bytes) {
        std::size_t at = 0;
        while (at < s.size() && at + CharBytes(s.c_str() + at, dbcs) <= bytes)
            at += CharBytes(s.c_str() + at, dbcs);
        s.resize(at);
    };
    if (base.size() > 8) {
        cutTo(base, 8);
        lost = true;
    }
    if (ext.size() > 3)
        lost = true;
    cutTo(ext, 3);
    if (lost) {
        // The tail needs two of the 8 bytes, so the base has to shrink to 6 or fewer. One
        // double-byte character at the end is enough; otherwise the last two characters go, as
        // "LONGFILE" becomes "LONGFI~1".
        if (base.size() > 6) {
            const char* start = base.c_str();
            const char* lastChar = fatPrevCharStart(start, start + base.size());
            if (CharBytes(lastChar, dbcs) == 2) {
                base.resize(static_cast<std::size_t>(lastChar - start));
            } else {
                const char* before = fatPrevCharStart(start, lastChar);
                base.resize(static_cast<std::size_t>(before - start));
            }
        }
        base += "~1";
    }
    std::string result = base;
    if (!ext.empty())
        result += "." + ext;
    std::memcpy(basis13, result.c_str(), std::min<std::size_t>(result.size(), 12));
    basis13[std::min<std::size_t>(result.size(), 12)] = '\0';
    if (caseChanged != nullptr)
        *caseChanged = changed;
    if (lossy != nullptr)
        *lossy = lost;
}

std::uint32_t fatGenerateBasisName(const char16_t* longName, char* basis13) {
    if (longName == nullptr || basis13 == nullptr)
        return 4;
    fatGenerateBasisNameEx(longName, basis13, nullptr, nullptr);
    return 0;
}

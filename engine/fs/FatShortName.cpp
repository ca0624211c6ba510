/*
 * Turns names into the blank-padded 11-byte field of a directory entry, counts up the ~N tail of a
 * short name, packs date and time words, and checks the characters of a long name. The functions
 * share no state and can be called in any order; the two packing functions do not check their
 * ranges.
 */
#include "engine/fs/FatShortName.h"

#include <cstring>
#include <string>

void fatFormatNameField(const char* name, std::uint8_t* field11, std::uint32_t flags) {
    std::memset(field11, ' ', 11);
    if (name == nullptr)
        return;
    const char* p = name;
    if (!(flags & FAT_NAME_RAW)) {
        // Outside raw mode a drive prefix and one leading backslash are dropped, and the next
        // backslash ends the copy: "C:\DOS\X" gives the field for DOS.
        if (const char* colon = std::strchr(p, ':'))
            p = colon + 1;
        if (*p == '\\')
            ++p;
    }
    std::size_t at = 0;
    for (; *p != '\0' && at < 11; ++p) {
        if (!(flags & FAT_NAME_RAW)) {
            if (*p == '\\')
                break;
            // A dot is not stored; it moves the write position to the extension, so "FOO.TXT"
            // becomes FOO, five blanks, TXT.
            if (*p == '.') {
                at = 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(*p);
        field11[at++] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
    }
}

bool fatIncrementNumericTail(char* name) {
    if (name == nullptr)
        return false;
    std::string whole(name);
    std::size_t dot = whole.find('.');
    std::string base = whole.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : whole.substr(dot);
    std::size_t tilde = base.rfind('~');
    if (tilde == std::string::npos) {
        base += "~1";
    } else {
        if (tilde + 1 == base.size())
            return false;
        bool carry = true;
        // Adds one to the decimal tail from its last digit leftwards; a non-digit after the tilde
        // fails with the caller's name unchanged.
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
            // The tail grows by a digit at the cost of one base character.
            if (tilde < 2)
                return false;
            // All digits were 9 and are now 0, so FILE~9 becomes FIL~10 at the same length.
            base[tilde] = '1';
            base[tilde - 1] = '~';
        }
    }
    std::string result = base + ext;
    if (result.size() > 12)
        return false;
    std::memcpy(name, result.c_str(), result.size() + 1);
    return true;
}

std::uint16_t fatDosDate(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    // 30720 equals 1980 * 512 modulo 65536, so the cut to 16 bits leaves year - 1980 in the top
    // seven bits: 1 January 2000 gives 20 * 512 + 32 + 1 = 10273.
    return static_cast<std::uint16_t>(day + month * 32 + year * 512 - 30720);
}

std::uint16_t fatDosTime(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

bool fatIsValidLongName(const char16_t* name) {
    if (name == nullptr)
        return false;
    static const char kAllowed[] = " !#$%&'()-.^_`{}~@+,;=[]";
    std::size_t length = 0;
    for (; name[length] != 0; ++length) {
        if (length >= 255)
            return false;
        char16_t c = name[length];
        // Everything above 127 passes here, so the narrowing cast below sees ASCII only.
        if (c > 127 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            continue;
        if (std::strchr(kAllowed, static_cast<char>(c)) == nullptr)
            return false;
    }
    return true;
}

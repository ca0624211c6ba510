/*
 * Keeps a registry hive as a tree of keys and converts it to and from REGEDIT4 text. Parse joins
 * continued hex lists, hands each value line to ParseValueLine and stores the result through the
 * same Create and SetValue that other callers use, so repeated sections merge and a repeated value
 * takes the last data. Serialize walks the tree from the root and picks for each value a form that
 * ParseValueLine reads back. Lookups ignore case, while the first spelling of a name is the one
 * kept.
 */
#include "platform/RegistryHive.h"

#include "platform/Cp1252.h"

#include <algorithm>
#include <cstdio>

namespace platform {
namespace {

constexpr std::uint32_t kSz = 1;
constexpr std::uint32_t kBinary = 3;
constexpr std::uint32_t kDword = 4;
constexpr std::size_t kBytesPerLine = 24;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return is dropped at the end too, so files with CRLF line ends parse the same.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A hexadecimal number of 1 to 8 digits.
bool ParseHex32(std::string_view s, std::uint32_t* out) {
    // Eight digits of four bits fill the 32 bits exactly, so the shift below loses nothing.
    if (s.empty() || s.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    *out = v;
    return true;
}

// "01,02, ff" (possibly empty) into bytes.
bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
    s = Trim(s);
    // An empty list is valid: it is how a value with no data is written.
    if (s.empty())
        return true;
    while (true) {
        size_t comma = s.find(',');
        std::string_view item = Trim(s.substr(0, comma));
        std::uint32_t v = 0;
        // Two digits at most keep the number within a byte. An empty item fails in ParseHex32, so
        // "01,,02" and a trailing comma are refused.
        if (item.size() > 2 || !ParseHex32(item, &v))
            return false;
        out->push_back(static_cast<std::uint8_t>(v));
        if (comma == std::string_view::npos)
            return true;
        s = s.substr(comma + 1);
    }
}

// A quoted string at the start of s with \\ and \" escapes; *rest gets what follows it.
bool ParseQuoted(std::string_view s, std::string* out, std::string_view* rest) {
    if (s.empty() || s.front() != '"')
        return false;
    out->clear();
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            *rest = s.substr(i + 1);
            return true;
        }
        if (c == '\\') {
            // A backslash before any other character, or at the end of the text, makes the whole
            // string invalid.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                return false;
            c = s[++i];
        }
        out->push_back(c);
    }
    // The text ran out before a closing quote.
    return false;
}

std::string Quote(std::string_view cp1252) {
    std::string out = "\"";
    // Escaping after the conversion works because the bytes of a multi-byte UTF-8 character are
    // all 0x80 or above and cannot be taken for a quote or backslash. C:\DATA becomes "C:\\DATA".
    for (char c : Cp1252ToUtf8(cp1252)) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Plain one-line text ending in its one NUL: written in quotes.
bool IsPlainText(const std::vector<std::uint8_t>& data) {
    if (data.empty() || data.back() != 0)
        return false;
    // The last byte is left out, being the NUL already checked. A NUL or line break further in
    // makes the text unfit for quotes, since it would break the line or has no escape.
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] < 0x20 && data[i] != '\t')
            return false;
    return true;
}

void AppendHex(std::string* out, const std::vector<std::uint8_t>& data) {
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out->push_back(',');
            // The comma goes before the break, so the joined lines still have one between bytes.
            // With 24 bytes to a line, the byte at index 24 is the first to start a new one.
            if (i % kBytesPerLine == 0)
                out->append("\\\n  ");
        }
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out->append(buf);
    }
}

bool NameFits(const std::string& name, size_t limit) {
    return name.size() <= limit;
}

// Writes a key's section, then its subkeys depth first in stored order, so reading the text back
// creates them in the same order. A key without values still gets its heading and so is not lost.
// The recursion goes as deep as the tree.
void SerializeKey(const RegistryKey& key, const std::string& path, std::string* out) {
    out->push_back('[');
    out->append(Cp1252ToUtf8(path));
    out->append("]\n");
    for (const RegistryValue& v : key.values) {
        std::string line = v.name.empty() ? "@=" : Quote(v.name) + "=";
        // The short forms are used just where they lose nothing. Text without its final NUL, or a
        // REG_DWORD that is not four bytes long, falls through to hex(1): or hex(4): with its
        // bytes unchanged.
        if (v.type == kSz && IsPlainText(v.data)) {
            line += Quote(
                std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
        } else if (v.type == kDword && v.data.size() == 4) {
            char buf[16];
            // The bytes are little-endian: 0a 00 00 00 is written as dword:0000000a.
            std::uint32_t d = v.data[0] | v.data[1] << 8 | v.data[2] << 16 |
                              static_cast<std::uint32_t>(v.data[3]) << 24;
            std::snprintf(buf, sizeof buf, "dword:%08x", d);
            line += buf;
        } else {
            if (v.type == kBinary) {
                line += "hex:";
            } else {
                char buf[20];
                std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                line += buf;
            }
            AppendHex(&line, v.data);
        }
        out->append(line + "\n");
    }
    out->push_back('\n');
    for (const auto& sub : key.subkeys)
        SerializeKey(*sub, path + "\\" + sub->name, out);
}

// One parsed "name"=value line (continuations already joined).
bool ParseValueLine(std::string_view line, RegistryValue* v, std::string* why) {
    std::string_view rest;
    // The line must not be empty; Parse skips blank lines before it gets here.
    if (line.front() == '@') {
        rest = line.substr(1);
        v->name.clear();
    } else {
        std::string name;
        if (!ParseQuoted(line, &name, &rest)) {
            *why = "bad value name";
            return false;
        }
        v->name = Utf8ToCp1252(name);
        // An empty quoted name is refused because the default value is written as @. The limit
        // applies to the code page 1252 form, not to the longer UTF-8 one.
        if (v->name.empty() || !NameFits(v->name, kMaxRegistryValueName) ||
            !IsStorableRegistryName(v->name)) {
            *why = "bad value name";
            return false;
        }
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') {
        *why = "'=' missing";
        return false;
    }
    rest = Trim(rest.substr(1));
    if (!rest.empty() && rest.front() == '"') {
        std::string text;
        std::string_view after;
        // Only blanks may follow the closing quote.
        if (!ParseQuoted(rest, &text, &after) || !Trim(after).empty()) {
            *why = "bad text value";
            return false;
        }
        std::string cp = Utf8ToCp1252(text);
        v->type = kSz;
        v->data.assign(cp.begin(), cp.end());
        // The quoted form leaves out the terminating NUL, so it is put back here.
        v->data.push_back(0);
        return true;
    }
    if (rest.substr(0, 6) == "dword:") {
        std::uint32_t d = 0;
        if (!ParseHex32(Trim(rest.substr(6)), &d)) {
            *why = "bad dword value";
            return false;
        }
        v->type = kDword;
        v->data = {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
                   static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
        return true;
    }
    if (rest.substr(0, 4) == "hex:") {
        v->type = kBinary;
        rest = rest.substr(4);
    } else if (rest.substr(0, 4) == "hex(") {
        size_t close = rest.find("):");
        // The type is itself hexadecimal. In "hex(2):25,00" the "):" is found at 5, so the type is
        // the one character at 4 and the bytes start at 7.
        if (close == std::string_view::npos || !ParseHex32(rest.substr(4, close - 4), &v->type)) {
            *why = "bad hex type";
            return false;
        }
        rest = rest.substr(close + 2);
    } else {
        *why = "unknown value form";
        return false;
    }
    // ParseHexBytes appends, so the data must start out empty.
    v->data.clear();
    if (!ParseHexBytes(rest, &v->data)) {
        *why = "bad hex bytes";
        return false;
    }
    return true;
}

} // namespace

// The pointer stays valid while siblings are added, because the vector holds owning pointers and
// not the keys themselves. Deleting the key or one above it ends that.
RegistryKey* RegistryKey::FindSubkey(std::string_view name) const {
    for (const auto& k : subkeys)
        if (Cp1252EqualCaseBlind(k->name, name))
            return k.get();
    return nullptr;
}

// Values lie directly in the vector, so adding or deleting one can invalidate the pointer returned
// here.
RegistryValue* RegistryKey::FindValue(std::string_view name) {
    for (auto& v : values)
        if (Cp1252EqualCaseBlind(v.name, name))
            return &v;
    return nullptr;
}

const RegistryValue* RegistryKey::FindValue(std::string_view name) const {
    return const_cast<RegistryKey*>(this)->FindValue(name);
}

void RegistryKey::SetValue(std::string_view name, std::uint32_t type,
                           std::vector<std::uint8_t> data) {
    if (RegistryValue* v = FindValue(name)) {
        v->type = type;
        // The name is left alone, so a value set again under another case keeps its first
        // spelling.
        v->data = std::move(data);
        return;
    }
    values.push_back(RegistryValue{std::string(name), type, std::move(data)});
}

bool RegistryKey::DeleteValue(std::string_view name) {
    auto it = std::find_if(values.begin(), values.end(), [&](const RegistryValue& v) {
        return Cp1252EqualCaseBlind(v.name, name);
    });
    if (it == values.end())
        return false;
    values.erase(it);
    return true;
}

bool IsStorableRegistryName(std::string_view name) {
    // The character must be unsigned: where char is signed, accented letters would count as
    // negative and be refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 && c != '\t')
            return false;
    return true;
}

bool SplitRegistryPath(std::string_view path, RegistryPath* out) {
    out->clear();
    while (!path.empty()) {
        size_t sep = path.find('\\');
        std::string_view part = path.substr(0, sep);
        if (!part.empty()) {
            // The depth is tested before the part is added, so 512 parts pass and a 513th fails.
            // On failure the parts found so far remain in *out.
            if (part.size() > kMaxRegistryKeyName || out->size() >= kMaxRegistryDepth ||
                !IsStorableRegistryName(part))
                return false;
            out->emplace_back(part);
        }
        if (sep == std::string_view::npos)
            break;
        path.remove_prefix(sep + 1);
    }
    return true;
}

RegistryHive::RegistryHive(std::string rootName)
    : rootName_(std::move(rootName)), root_(std::make_unique<RegistryKey>()) {
    root_->name = rootName_;
}

// An empty path gives the root.
RegistryKey* RegistryHive::Find(const RegistryPath& path) const {
    RegistryKey* k = root_.get();
    for (const std::string& part : path) {
        k = k->FindSubkey(part);
        if (!k)
            return nullptr;
    }
    return k;
}

RegistryKey* RegistryHive::Create(const RegistryPath& path, bool* created) {
    RegistryKey* k = root_.get();
    bool made = false;
    for (const std::string& part : path) {
        RegistryKey* next = k->FindSubkey(part);
        // Overwritten at each step, so it ends up describing the last key alone: with A present,
        // A\B leaves it true and A leaves it false. An empty path returns the root and false.
        made = !next;
        if (!next) {
            k->subkeys.push_back(std::make_unique<RegistryKey>());
            next = k->subkeys.back().get();
            next->name = part;
        }
        k = next;
    }
    if (created)
        *created = made;
    return k;
}

bool RegistryHive::Delete(const RegistryPath& path) {
    if (path.empty())
        return false;
    // The parent is looked up because it owns the key; erasing the entry there frees the whole
    // subtree and leaves pointers into it dangling.
    RegistryKey* parent = Find(RegistryPath(path.begin(), path.end() - 1));
    if (!parent)
        return false;
    auto& subs = parent->subkeys;
    auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& k) {
        return Cp1252EqualCaseBlind(k->name, path.back());
    });
    if (it == subs.end())
        return false;
    subs.erase(it);
    return true;
}

std::optional<RegistryHive> RegistryHive::Parse(std::string_view text, std::string rootName,
                                                std::string* error) {
    RegistryHive hive(std::move(rootName));
    // A UTF-8 byte order mark would otherwise make the header comparison fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    size_t lineNo = 0;
    bool header = false;
    RegistryKey* current = nullptr;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    // Takes one line off the front of text and counts it, so an error names the line read last. A
    // last line without a newline is still returned.
    auto nextLine = [&](std::string_view* line) {
        if (text.empty())
            return false;
        size_t nl = text.find('\n');
        *line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        return true;
    };
    std::string_view raw;
    while (nextLine(&raw)) {
        std::string_view line = Trim(raw);
        if (line.empty())
            continue;
        // Blank lines may come before the header, but not comments. Text with nothing but blank
        // lines gives an empty hive.
        if (!header) {
            if (line != "REGEDIT4")
                return fail("the file does not start with REGEDIT4");
            header = true;
            continue;
        }
        if (line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("']' missing");
            std::string path = Utf8ToCp1252(line.substr(1, line.size() - 2));
            const std::string& root = hive.RootName();
            // The root name must be followed by a backslash or nothing, so a longer name that
            // merely begins with it is refused.
            if (path.size() < root.size() ||
                !Cp1252EqualCaseBlind(path.substr(0, root.size()), root) ||
                (path.size() > root.size() && path[root.size()] != '\\'))
                return fail("key outside " + root);
            std::string_view below = std::string_view(path).substr(root.size());
            // SplitRegistryPath would silently skip empty parts, so they are caught here first.
            if (below.find("\\\\") != std::string_view::npos ||
                (below.size() > 0 && below.back() == '\\'))
                return fail("empty key name");
            RegistryPath parts;
            if (!SplitRegistryPath(below, &parts))
                return fail("key name too long or too deep");
            // Parents without a section of their own are created as well, and a section that
            // appears twice continues the same key.
            current = hive.Create(parts);
            continue;
        }
        if (line.front() != '"' && line.front() != '@')
            return fail("unknown line");
        if (!current)
            return fail("value before any key");
        // Hex lists go on over lines that end in a backslash.
        std::string joined(line);
        std::string name;
        std::string_view value = line.substr(1);
        // The name is parsed here just to find where the value starts, since it may itself contain
        // '=' or "hex".
        if (line.front() == '"' && !ParseQuoted(line, &name, &value))
            return fail("bad value name");
        value = Trim(value);
        // Other forms are not continued, so a backslash at the end of such a line reaches
        // ParseValueLine as it is.
        if (!value.empty() && value.front() == '=' && Trim(value.substr(1)).substr(0, 3) == "hex") {
            // Both pieces are trimmed, so blanks after the backslash and the indent of the next
            // line do not matter: "hex:01,\" and "  02" join to "hex:01,02".
            while (!joined.empty() && joined.back() == '\\') {
                joined.pop_back();
                std::string_view more;
                if (!nextLine(&more))
                    return fail("hex list ends with '\\'");
                joined += Trim(more);
            }
        }
        RegistryValue v;
        std::string why;
        if (!ParseValueLine(joined, &v, &why))
            return fail(why);
        current->SetValue(v.name, v.type, std::move(v.data));
    }
    return hive;
}

std::string RegistryHive::Serialize() const {
    std::string out = "REGEDIT4\n\n";
    // The root's section is written even for an empty hive.
    SerializeKey(*root_, rootName_, &out);
    return out;
}

} // namespace platform

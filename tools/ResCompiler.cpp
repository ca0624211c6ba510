// jtrescomp: builds the engine resource file from text sources, and turns a built file into C++
// source that a program embeds.
//
//   jtrescomp --output FILE [--messages FILE]... [--replacing FILE]... [--sections FILE]
//             [--binary-dir DIR]
//   jtrescomp --embed RESOURCE --symbol NAME --output FILE.cpp
//
// A program's own build may take the shared message files and put its own texts in place of
// some of them: the messages of a --replacing file take the place of those with the same number.
// Message files (UTF-8, stored in code page 1252):
//   # comment
//   <id> "<text>"         text with \n \r \t \" \\ escapes
//   <id> = <other id>     an alias entry that shares the text of <other id>
// Section file, one section per line, in file order:
//   section "<kind> <name>" codepage <number>      CODEPAGE_INFO data generated with iconv
//   section "<kind> <name>" altforms latin         the Latin alternate-form table
//   section "<kind> <name>" alias "<kind> <name>"  an alias of an earlier section
//   section "<kind> <name>" binary <path>          the bytes of a file, relative to the folder
//                                                   given with --binary-dir (default: the
//                                                   section file's folder)

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "jtrescomp: " << message << "\n";
    std::exit(1);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            Fail(std::string("iconv cannot convert from ") + from + " to " + to);
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    // The whole input converted, or nullopt when iconv refuses part of it.
    std::optional<std::string> Convert(const std::string& in) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
            return std::nullopt;
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t cd_;
};

// CODEPAGE_INFO data of a single-byte code page: the bytes 9, 10, 13 and 32 to 255. A byte that
// the code page leaves unassigned maps to the code point of the same value.
std::vector<std::uint8_t> CodePageSection(unsigned codePage) {
    std::string name = "CP" + std::to_string(codePage);
    Iconv cv("UTF-16LE", name.c_str());
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (unsigned b = 0; b < 256; ++b) {
        if (b < 32 && b != 9 && b != 10 && b != 13)
            continue;
        auto u = cv.Convert(std::string(1, static_cast<char>(b)));
        unsigned ucs = b;
        if (u && u->size() == 2)
            ucs = static_cast<std::uint8_t>((*u)[0]) | static_cast<std::uint8_t>((*u)[1]) << 8;
        pairs.push_back({b, ucs});
    }
    std::vector<std::uint8_t> out;
    PutU32(out, 0);
    PutU32(out, codePage);
    PutU32(out, 1);     // largest character size
    out.push_back('?'); // default character
    out.push_back(0);
    out.insert(out.end(), 12, 0); // no lead-byte ranges
    PutU32(out, static_cast<std::uint32_t>(pairs.size()));
    for (auto [b, u] : pairs) {
        PutU16(out, b);
        PutU16(out, u);
    }
    PutU32(out, 0); // no double-byte part
    std::uint32_t size = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(size >> (8 * i));
    return out;
}

// Latin letters with diacritics, ligatures and strokes (U+00C0 to U+0217) map to the first ASCII
// letter of their transliteration; fullwidth forms U+FF01 to U+FF5E to their ASCII characters.
std::vector<std::uint8_t> LatinAltForms() {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Iconv cv("ASCII//TRANSLIT", "UTF-16LE");
    std::vector<std::uint8_t> out;
    for (unsigned c = 0xC0; c <= 0x217; ++c) {
        if (c == 0xD7 || c == 0xF7)
            continue;
        std::string in{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        auto t = cv.Convert(in);
        if (!t || t->empty())
            continue;
        char a = (*t)[0];
        if (!((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z')))
            continue;
        PutU16(out, c);
        PutU16(out, static_cast<unsigned char>(a));
    }
    for (unsigned c = 0xFF01; c <= 0xFF5E; ++c) {
        PutU16(out, c);
        PutU16(out, c - 0xFF01 + 0x21);
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A quoted text at pos (after blanks); pos moves past it.
std::string Quoted(const std::string& line, size_t& pos, const std::string& where) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    if (pos >= line.size() || line[pos] != '"')
        Fail(where + ": quoted text expected");
    std::string out;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\' && pos + 1 < line.size()) {
            char e = line[++pos];
            switch (e) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                Fail(where + ": unknown escape \\" + std::string(1, e));
            }
            continue;
        }
        out += c;
    }
    Fail(where + ": unterminated text");
}

std::string Word(const std::string& line, size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
        ++pos;
    return line.substr(start, pos - start);
}

bool Blank(const std::string& line) {
    for (char c : line) {
        if (c == '#')
            return true;
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

struct Message {
    std::string text; // in code page 1252
    std::optional<std::uint32_t> aliasOf;
};

struct Section {
    std::string name;
    std::vector<std::uint8_t> data;
    std::optional<std::string> aliasOf;
};

void ReadMessages(const std::filesystem::path& path, std::map<std::uint32_t, Message>& messages) {
    Iconv toAnsi("CP1252", "UTF-8");
    std::istringstream in(ReadFile(path));
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (Blank(line))
            continue;
        std::string where = path.string() + ":" + std::to_string(lineNo);
        size_t pos = 0;
        std::string idText = Word(line, pos);
        char* end = nullptr;
        unsigned long id = std::strtoul(idText.c_str(), &end, 10);
        if (idText.empty() || *end != '\0' || id > 0xFFFFFFFFul)
            Fail(where + ": message number expected");
        Message m;
        size_t look = pos;
        if (Word(line, look) == "=") {
            std::string other = Word(line, look);
            m.aliasOf = static_cast<std::uint32_t>(std::strtoul(other.c_str(), nullptr, 10));
        } else {
            auto text = toAnsi.Convert(Quoted(line, pos, where));
            if (!text)
                Fail(where + ": text has characters that code page 1252 lacks");
            if (text->empty())
                Fail(where + ": empty message text");
            m.text = *text;
        }
        if (!messages.emplace(static_cast<std::uint32_t>(id), m).second)
            Fail(where + ": message " + std::to_string(id) + " given twice");
    }
}

void ReadSections(const std::filesystem::path& path, const std::filesystem::path& binaryDir,
                  std::vector<Section>& sections) {
    std::istringstream in(ReadFile(path));
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        if (Blank(line))
            continue;
        std::string where = path.string() + ":" + std::to_string(lineNo);
        size_t pos = 0;
        if (Word(line, pos) != "section")
            Fail(where + ": 'section' expected");
        Section s;
        s.name = Quoted(line, pos, where);
        std::string how = Word(line, pos);
        if (how == "codepage") {
            s.data = CodePageSection(static_cast<unsigned>(std::stoul(Word(line, pos))));
        } else if (how == "altforms") {
            if (Word(line, pos) != "latin")
                Fail(where + ": only the latin alternate forms are known");
            s.data = LatinAltForms();
        } else if (how == "alias") {
            s.aliasOf = Quoted(line, pos, where);
        } else if (how == "binary") {
            std::string file = ReadFile(binaryDir / Word(line, pos));
            s.data.assign(file.begin(), file.end());
        } else {
            Fail(where + ": codepage, altforms, alias or binary expected");
        }
        if (!s.aliasOf && s.data.empty())
            Fail(where + ": empty section");
        sections.push_back(std::move(s));
    }
}

std::vector<std::uint8_t> Build(const std::map<std::uint32_t, Message>& messages,
                                const std::vector<Section>& sections) {
    std::map<std::uint32_t, std::uint32_t> indexOf;
    std::uint32_t index = 0;
    for (const auto& [id, m] : messages)
        indexOf[id] = index++;
    std::vector<std::uint8_t> entries, text, dir, data;
    for (const auto& [id, m] : messages) {
        PutU32(entries, id);
        if (m.aliasOf) {
            auto it = messages.find(*m.aliasOf);
            if (it == messages.end() || it->second.aliasOf)
                Fail("message " + std::to_string(id) + " is an alias of a missing message");
            PutU32(entries,
                   static_cast<std::uint32_t>(-static_cast<std::int32_t>(indexOf[*m.aliasOf])));
        } else {
            PutU32(entries, static_cast<std::uint32_t>(m.text.size()));
            text.insert(text.end(), m.text.begin(), m.text.end());
            text.push_back(0);
        }
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        dir.insert(dir.end(), s.name.begin(), s.name.end());
        dir.push_back(0);
        if (s.aliasOf) {
            size_t k = 0;
            while (k < i && sections[k].name != *s.aliasOf)
                ++k;
            if (k == i || sections[k].aliasOf)
                Fail("section " + s.name + " is an alias of a missing section");
            PutU32(dir, static_cast<std::uint32_t>(-static_cast<std::int32_t>(k)));
        } else {
            PutU32(dir, static_cast<std::uint32_t>(s.data.size()));
            data.insert(data.end(), s.data.begin(), s.data.end());
        }
    }
    const std::string signature = "Belantis resource file\x1A\n";
    std::vector<std::uint8_t> out(signature.begin(), signature.end());
    size_t total =
        signature.size() + 16 + entries.size() + 4 + dir.size() + text.size() + data.size();
    PutU32(out, 1);
    PutU32(out, static_cast<std::uint32_t>(total));
    PutU32(out, static_cast<std::uint32_t>(messages.size()));
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    PutU32(out, static_cast<std::uint32_t>(sections.size()));
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            Fail("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, path);
}

std::string EmbedSource(const std::string& bytes, const std::string& symbol) {
    std::ostringstream s;
    s << "// Generated by jtrescomp; do not edit.\n#include <cstddef>\n\n"
      << "extern const unsigned char " << symbol << "Data[];\n"
      << "extern const std::size_t " << symbol << "Size;\n"
      << "alignas(8) const unsigned char " << symbol << "Data[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0)
            s << "\n   ";
        s << " " << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    s << "\n};\nconst std::size_t " << symbol << "Size = " << bytes.size() << ";\n";
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    std::string output, embed, symbol;
    std::vector<std::string> messageFiles;
    std::vector<std::string> replacingFiles;
    std::optional<std::string> sectionFile;
    std::optional<std::string> binaryDir;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--output")
            output = next();
        else if (a == "--messages")
            messageFiles.push_back(next());
        else if (a == "--replacing")
            replacingFiles.push_back(next());
        else if (a == "--sections")
            sectionFile = next();
        else if (a == "--binary-dir")
            binaryDir = next();
        else if (a == "--embed")
            embed = next();
        else if (a == "--symbol")
            symbol = next();
        else
            Fail("unknown argument " + a);
    }
    if (output.empty())
        Fail("--output is required");
    if (!embed.empty()) {
        if (symbol.empty())
            Fail("--embed needs --symbol");
        WriteFile(output, EmbedSource(ReadFile(embed), symbol));
        return 0;
    }
    std::map<std::uint32_t, Message> messages;
    for (const auto& f : messageFiles)
        ReadMessages(f, messages);
    for (const auto& f : replacingFiles) {
        std::map<std::uint32_t, Message> own;
        ReadMessages(f, own);
        for (auto& [id, m] : own)
            messages[id] = m;
    }
    std::vector<Section> sections;
    if (sectionFile)
        ReadSections(*sectionFile,
                     binaryDir ? std::filesystem::path(*binaryDir)
                               : std::filesystem::path(*sectionFile).parent_path(),
                     sections);
    std::vector<std::uint8_t> file = Build(messages, sections);
    WriteFile(output, std::string(file.begin(), file.end()));
    return 0;
}

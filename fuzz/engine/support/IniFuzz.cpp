// INI texts from outside (files, image records): parsing, unscrambling, lookups and edits must
// stay inside the text, and what an edit writes must read back.

#include "engine/support/IniFile.h"
#include "engine/support/IniScrambler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Sink {
    std::string written;
    static bool Write(void* user, const char* text, std::uint32_t length) {
        static_cast<Sink*>(user)->written.assign(text, length);
        return true;
    }
};

// A name made of the input's first bytes, kept to characters that cannot change a line's kind.
std::string NameFrom(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::string name;
    for (std::size_t i = at; i < size && name.size() < 6; ++i)
        name += static_cast<char>('a' + data[i] % 26);
    return name.empty() ? std::string("k") : name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string copy(reinterpret_cast<const char*>(data), size);
    IniScramble(copy.data(), copy.size());
    IniScramble(copy.data(), copy.size());
    if (std::memcmp(copy.data(), data, size) != 0)
        std::abort();

    Sink sink;
    IniFilePtr ini(IniFileFromMemory(data, size, &Sink::Write, &sink));
    if (!ini)
        return 0;
    const std::string section = NameFrom(data, size, 0);
    const std::string key = NameFrom(data, size, 6);
    char buffer[64];
    ini->GetString(section.c_str(), key.c_str(), buffer, sizeof buffer);
    ini->GetString("", key.c_str(), nullptr, 0);
    int n = 0;
    ini->GetInt(section.c_str(), key.c_str(), &n);
    ini->DeleteKey(section.c_str(), key.c_str());
    if (ini->SetString(section.c_str(), key.c_str(), "value")) {
        if (!ini->GetString(section.c_str(), key.c_str(), buffer, sizeof buffer) ||
            std::strcmp(buffer, "value") != 0)
            std::abort();
        if (!ini->Flush())
            std::abort();
        // What was handed out loads again and keeps the value.
        IniFilePtr again(
            IniFileFromMemory(sink.written.data(), sink.written.size(), nullptr, nullptr));
        if (!again || !again->GetString(section.c_str(), key.c_str(), buffer, sizeof buffer) ||
            std::strcmp(buffer, "value") != 0)
            std::abort();
    }
    ini->SetString(nullptr, nullptr, nullptr);
    ini->SetScrambled(!ini->IsScrambled());
    ini->Flush();
    return 0;
}

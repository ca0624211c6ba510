/*
 * Turns registry text into typed settings and back. The integer and flag calls go through the
 * virtual Read and Write, so a store has only to supply text. RegistrySettingsStore holds one key
 * open from constructor to destructor; if it could not be opened, reads fail, so callers get their
 * fallbacks, and writes are dropped. ReadRegistryText stands apart and opens and closes its own
 * key on each call.
 */
#include "frontend/SettingsStore.h"

#include "platform/Registry.h"

#include <charconv>
#include <vector>

int WindowSettingsStore::ReadInteger(const std::string& name, int fallback) {
    std::string text;
    if (!Read(name, text))
        return fallback;
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number that fits an int: "12" gives 12, while "12 ", "+5" and
    // "99999999999" give the fallback.
    return ec == std::errc() && ptr == end && !text.empty() ? value : fallback;
}

bool WindowSettingsStore::ReadBool(const std::string& name, bool fallback) {
    // The fallback travels as 1 or 0, so a value that is no number, such as "true", gives it back
    // unchanged; "-1" counts as true.
    return ReadInteger(name, fallback ? 1 : 0) != 0;
}

void WindowSettingsStore::WriteInteger(const std::string& name, int value) {
    Write(name, std::to_string(value));
}

namespace {

platform::HKEY Key(void* key) {
    return static_cast<platform::HKEY>(key);
}

} // namespace

RegistrySettingsStore::RegistrySettingsStore(const std::string& key) {
    platform::HKEY opened = nullptr;
    if (platform::Registry().RegCreateKeyEx(platform::HKEY_CURRENT_USER, key.c_str(),
                                            platform::KEY_ALL_ACCESS, &opened, nullptr) == 0)
        key_ = opened;
}

RegistrySettingsStore::~RegistrySettingsStore() {
    if (key_)
        platform::Registry().RegCloseKey(Key(key_));
}

bool RegistrySettingsStore::Read(const std::string& name, std::string& value) {
    if (!key_)
        return false;
    std::uint32_t size = 0;
    // Without a data buffer this call only asks for the size.
    if (platform::Registry().RegQueryValueEx(Key(key_), name.c_str(), nullptr, nullptr, &size) != 0)
        return false;
    // Registry text may be stored without its terminator. The extra zero byte, not counted in
    // size, ends it for the assign below: three bytes "abc" get a buffer of four.
    std::vector<std::uint8_t> data(size + 1, 0);
    std::uint32_t type = 0;
    if (platform::Registry().RegQueryValueEx(Key(key_), name.c_str(), &type, data.data(), &size) !=
            0 ||
        type != platform::REG_SZ)
        return false;
    value.assign(reinterpret_cast<const char*>(data.data()));
    return true;
}

void RegistrySettingsStore::Write(const std::string& name, const std::string& value) {
    // The size counts the terminating zero: "12" is written as 3 bytes.
    if (key_)
        platform::Registry().RegSetValueEx(Key(key_), name.c_str(), platform::REG_SZ,
                                           reinterpret_cast<const std::uint8_t*>(value.c_str()),
                                           static_cast<std::uint32_t>(value.size() + 1));
}

std::string ReadRegistryText(platform::HKEY root, const std::string& keyName, const char* name) {
    using namespace platform;
    HKEY key = nullptr;
    if (Registry().RegOpenKeyEx(root, keyName.c_str(), KEY_READ, &key) != 0)
        return {};
    std::string value;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (Registry().RegQueryValueEx(key, name, &type, nullptr, &size) == 0 && type == REG_SZ) {
        std::vector<std::uint8_t> data(size + 1, 0);
        if (Registry().RegQueryValueEx(key, name, &type, data.data(), &size) == 0)
            value.assign(reinterpret_cast<const char*>(data.data()));
    }
    // Every path after a successful open comes through here, so the key is closed even when the
    // value is missing or not text.
    Registry().RegCloseKey(key);
    return value;
}

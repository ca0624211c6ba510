/*
 * Reads and writes typed registry values under a remembered root and path. Value operations go
 * through Open, which combines the two, and the fixed-size types share ReadFixed and WriteBinary.
 * Choose the root first, then the path with SetKey or CreateKey, since a path is taken relative to
 * the current root. Writes end in Finish, which flushes only when lazy writing is off. The last
 * error is kept by SetKey, GetValueType and ReadString alone, so after other calls it still
 * describes an earlier one.
 */
#include "scheduler/CRegistryKey.h"

#include <cstring>

namespace scheduler {

using namespace platform;

namespace {
// Puts the separator only between two non-empty parts; Open with an empty sub therefore gets path_
// unchanged, without a trailing backslash.
std::string Join(const std::string& a, const std::string& b) {
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + "\\" + b;
}
} // namespace

void CRegistryKey::Reset() {
    path_.clear();
    root_ = HKEY_CURRENT_USER;
    lazy_ = true;
}

bool CRegistryKey::SetRootKey(HKEY key) {
    if (key != HKEY_CLASSES_ROOT && key != HKEY_CURRENT_USER && key != HKEY_LOCAL_MACHINE &&
        key != HKEY_USERS)
        return false;
    root_ = key;
    return true;
}

// With a parent, sub is taken directly below it and both root_ and path_ are ignored. The handle
// in key belongs to the caller, who must close it.
std::uint32_t CRegistryKey::Open(const std::string& sub, REGSAM access, HKEY* key,
                                 HKEY parent) const {
    std::string path = parent ? sub : Join(path_, sub);
    return Registry().RegOpenKeyEx(parent ? parent : root_, path.c_str(), access, key);
}

// Flushing has to come before the close, while the handle is still valid. This takes over the
// handle, so the caller must not use or close it afterwards.
void CRegistryKey::Finish(HKEY key) {
    if (!lazy_)
        Registry().RegFlushKey(key);
    Registry().RegCloseKey(key);
}

// An empty path selects the root itself without touching the registry. If opening or creating
// fails, the previous path stays in force and lastError_ holds the reason.
bool CRegistryKey::SetKey(const std::string& path, bool create) {
    if (path.empty()) {
        path_.clear();
        return true;
    }
    HKEY key = nullptr;
    if (create)
        lastError_ = Registry().RegCreateKeyEx(root_, path.c_str(), KEY_ALL_ACCESS, &key, nullptr);
    else
        lastError_ = Registry().RegOpenKeyEx(root_, path.c_str(), KEY_ALL_ACCESS, &key);
    if (lastError_ != 0)
        return false;
    path_ = path;
    Finish(key);
    return true;
}

// Takes path from the root, not from the current key, and makes it the current key on success.
// Unlike SetKey with create, it leaves lastError_ alone and has no special case for an empty path.
bool CRegistryKey::CreateKey(const std::string& path) {
    HKEY key = nullptr;
    if (Registry().RegCreateKeyEx(root_, path.c_str(), KEY_ALL_ACCESS, &key, nullptr) != 0)
        return false;
    Finish(key);
    path_ = path;
    return true;
}

bool CRegistryKey::DeleteKey(const std::string& path) {
    if (!KeyExists(path))
        return true;
    return Registry().RegDeleteKey(root_, path.c_str()) == 0;
}

// The path is relative to parent, or to the root when there is none; path_ plays no part. The key
// is opened with all access, so a key that gives the user less answers false.
bool CRegistryKey::KeyExists(const std::string& path, HKEY parent) {
    HKEY key = nullptr;
    if (Registry().RegOpenKeyEx(parent ? parent : root_, path.c_str(), KEY_ALL_ACCESS, &key) != 0)
        return false;
    Registry().RegCloseKey(key);
    return true;
}

bool CRegistryKey::DeleteValue(const std::string& name) {
    HKEY key = nullptr;
    if (Open({}, KEY_SET_VALUE, &key) != 0)
        return false;
    bool ok = Registry().RegDeleteValue(key, name.c_str()) == 0;
    Registry().RegCloseKey(key);
    return ok;
}

bool CRegistryKey::ValueExists(const std::string& name) {
    HKEY key = nullptr;
    if (Open({}, KEY_ALL_ACCESS, &key) != 0)
        return false;
    bool ok = Registry().RegQueryValueEx(key, name.c_str(), nullptr, nullptr, nullptr) == 0;
    Registry().RegCloseKey(key);
    return ok;
}

long CRegistryKey::GetValueSize(const std::string& name) {
    HKEY key = nullptr;
    if (Open({}, KEY_QUERY_VALUE, &key) != 0)
        return -1;
    std::uint32_t size = 0;
    std::uint8_t probe = 0;
    // Offers a real buffer but a size of zero, so a value that has data answers 234 and puts the
    // needed size in size. That answer counts as success: a 12-byte value gives 12.
    std::uint32_t rc = Registry().RegQueryValueEx(key, name.c_str(), nullptr, &probe, &size);
    if (rc == 234)
        rc = 0;
    Registry().RegCloseKey(key);
    return rc == 0 ? static_cast<long>(size) : -1;
}

// Passes no data buffer, so the value's length does not matter. ReadString relies on the 0
// returned on failure, which matches neither string type and leads to its default.
std::uint32_t CRegistryKey::GetValueType(const std::string& name) {
    HKEY key = nullptr;
    lastError_ = Open({}, KEY_QUERY_VALUE, &key);
    if (lastError_ != 0)
        return 0;
    std::uint32_t type = 0;
    lastError_ = Registry().RegQueryValueEx(key, name.c_str(), &type, nullptr, nullptr);
    Registry().RegCloseKey(key);
    return lastError_ == 0 ? type : 0;
}

long CRegistryKey::GetSubKeyCount() {
    HKEY key = nullptr;
    if (Open({}, KEY_ALL_ACCESS, &key) != 0)
        return -1;
    std::uint32_t count = 0;
    std::uint32_t rc = Registry().RegQueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr);
    Registry().RegCloseKey(key);
    return rc == 0 ? static_cast<long>(count) : -1;
}

long CRegistryKey::GetValueCount() {
    HKEY key = nullptr;
    if (Open({}, KEY_ALL_ACCESS, &key) != 0)
        return -1;
    std::uint32_t count = 0;
    std::uint32_t rc = Registry().RegQueryInfoKey(key, nullptr, nullptr, &count, nullptr, nullptr);
    Registry().RegCloseKey(key);
    return rc == 0 ? static_cast<long>(count) : -1;
}

// The type is checked first, through a separate open, so binary data is never returned as text. A
// REG_EXPAND_SZ value comes back with its variables unexpanded.
std::string CRegistryKey::ReadString(const std::string& name, const std::string& def) {
    std::uint32_t type = GetValueType(name);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return def;
    HKEY key = nullptr;
    lastError_ = Open({}, KEY_READ, &key);
    if (lastError_ != 0)
        return def;
    // Room for 254 characters and the terminating null. A longer value makes the query fail, so
    // the default is returned instead of a cut text.
    std::uint8_t buffer[255] = {};
    std::uint32_t size = sizeof buffer;
    lastError_ = Registry().RegQueryValueEx(key, name.c_str(), nullptr, buffer, &size);
    Registry().RegCloseKey(key);
    if (lastError_ != 0)
        return def;
    // Registry strings need not be stored with a terminating null, so the length search is bounded
    // by the number of bytes read.
    return std::string(reinterpret_cast<const char*>(buffer),
                       strnlen(reinterpret_cast<const char*>(buffer), size));
}

// Size must not exceed the 64 bytes of data; the largest request here is the 60-byte font record.
// The value's type is not checked. The caller's buffer is written only on success, which lets
// ReadDword and ReadDouble fall back to their defaults.
bool CRegistryKey::ReadFixed(const std::string& name, void* buffer, std::uint32_t size) {
    HKEY key = nullptr;
    if (Open({}, KEY_READ, &key) != 0)
        return false;
    std::uint8_t data[64] = {};
    // Limiting the query to size makes a longer value fail. A shorter one succeeds and the zeroed
    // buffer fills the rest: a 2-byte value read as a DWORD has zero upper bytes.
    std::uint32_t got = size;
    std::uint32_t rc = Registry().RegQueryValueEx(key, name.c_str(), nullptr, data, &got);
    Registry().RegCloseKey(key);
    if (rc != 0)
        return false;
    std::memcpy(buffer, data, size);
    return true;
}

std::uint32_t CRegistryKey::ReadDword(const std::string& name, std::uint32_t def) {
    std::uint32_t v = 0;
    return ReadFixed(name, &v, 4) ? v : def;
}

double CRegistryKey::ReadDouble(const std::string& name, double def) {
    double v = 0;
    return ReadFixed(name, &v, 8) ? v : def;
}

CRegistryKey::DoubleAndDword CRegistryKey::ReadDoubleAndDword(const std::string& name,
                                                              const DoubleAndDword& def) {
    // The value is 12 packed bytes, the double at 0 and the word at 8. The struct may be padded
    // beyond that, so its members are copied one by one.
    std::uint8_t raw[12];
    if (!ReadFixed(name, raw, 12))
        return def;
    DoubleAndDword v;
    std::memcpy(&v.value, raw, 8);
    std::memcpy(&v.word, raw + 8, 4);
    return v;
}

bool CRegistryKey::ReadBinary8(const std::string& name, void* buffer) {
    return ReadFixed(name, buffer, 8);
}

bool CRegistryKey::ReadBinary16(const std::string& name, void* buffer) {
    return ReadFixed(name, buffer, 16);
}

bool CRegistryKey::ReadFont(const std::string& name, CFont* font) {
    LOGFONTA record;
    if (!ReadFixed(name, &record, sizeof record))
        return false;
    font->Attach(record);
    return true;
}

bool CRegistryKey::WriteBinary(const std::string& name, const void* data, std::uint32_t size) {
    HKEY key = nullptr;
    if (Open({}, KEY_WRITE, &key) != 0)
        return false;
    bool ok = Registry().RegSetValueEx(key, name.c_str(), REG_BINARY,
                                       static_cast<const std::uint8_t*>(data), size) == 0;
    Finish(key);
    return ok;
}

// The limit mirrors the reader's buffer: 254 characters plus the null are 255 bytes, the most
// ReadString can take back.
bool CRegistryKey::WriteString(const std::string& name, const std::string& text) {
    if (text.size() >= 255)
        return false;
    HKEY key = nullptr;
    if (Open({}, KEY_WRITE, &key) != 0)
        return false;
    bool ok = Registry().RegSetValueEx(key, name.c_str(), REG_SZ,
                                       reinterpret_cast<const std::uint8_t*>(text.c_str()),
                                       static_cast<std::uint32_t>(text.size() + 1)) == 0;
    Finish(key);
    return ok;
}

bool CRegistryKey::WriteDword(const std::string& name, std::uint32_t value) {
    return WriteBinary(name, &value, 4);
}

bool CRegistryKey::WriteDouble(const std::string& name, double value) {
    return WriteBinary(name, &value, 8);
}

// Packs the members without the struct's padding, in the layout ReadDoubleAndDword expects.
bool CRegistryKey::WriteDoubleAndDword(const std::string& name, const DoubleAndDword& value) {
    std::uint8_t raw[12];
    std::memcpy(raw, &value.value, 8);
    std::memcpy(raw + 8, &value.word, 4);
    return WriteBinary(name, raw, 12);
}

bool CRegistryKey::WriteBinary8(const std::string& name, const void* buffer) {
    return WriteBinary(name, buffer, 8);
}

bool CRegistryKey::WriteBinary16(const std::string& name, const void* buffer) {
    return WriteBinary(name, buffer, 16);
}

// An object without a font writes nothing, so a font stored earlier under this name stays.
bool CRegistryKey::WriteFont(const std::string& name, const CFont& font) {
    if (!font.HasFont())
        return false;
    return WriteBinary(name, &font.GetLogFont(), sizeof(LOGFONTA));
}

} // namespace scheduler

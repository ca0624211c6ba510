#pragma once
// A registry key remembered by root and path, with typed value reads and writes. Every
// operation opens the key, does its work and closes it again; the object holds no handle.
// Numbers are written as REG_BINARY of their size; ReadDword also reads REG_DWORD.

#include "platform/Registry.h"

#include <cstdint>
#include <string>

namespace scheduler {

inline platform::HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<platform::HKEY>(std::uintptr_t{0x80000000u});
inline platform::HKEY const HKEY_USERS =
    reinterpret_cast<platform::HKEY>(std::uintptr_t{0x80000003u});

// The 60-byte font record the registry holds (8-bit face name).
struct LOGFONTA {
    std::int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
    std::uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0, lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};
static_assert(sizeof(LOGFONTA) == 60);

// A font object: the record of its current font, when it has one.
class CFont {
public:
    bool HasFont() const { return has_; }
    const LOGFONTA& GetLogFont() const { return font_; }
    void Attach(const LOGFONTA& font) {
        font_ = font;
        has_ = true;
    }

private:
    LOGFONTA font_;
    bool has_ = false;
};

class CRegistryKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey() { Reset(); }

    // Path cleared, root back to HKEY_CURRENT_USER, lazy writes again.
    void Reset();
    // Only the four root keys; false (root unchanged) for anything else.
    bool SetRootKey(platform::HKEY key);
    platform::HKEY GetRootKey() const { return root_; }
    // Opens (all access) or creates the key; on success it becomes the key path.
    bool SetKey(const std::string& path, bool create);
    const std::string& GetKey() const { return path_; }
    void SetLazyWrite(bool lazy) { lazy_ = lazy; }
    std::uint32_t GetLastError() const { return lastError_; }

    bool CreateKey(const std::string& path);
    // A key that does not exist counts as deleted.
    bool DeleteKey(const std::string& path);
    bool KeyExists(const std::string& path, platform::HKEY parent = nullptr);
    bool DeleteValue(const std::string& name);
    bool ValueExists(const std::string& name);
    // Data size in bytes, or -1.
    long GetValueSize(const std::string& name);
    // Registry type, or 0.
    std::uint32_t GetValueType(const std::string& name);
    long GetSubKeyCount();
    long GetValueCount();

    // REG_SZ or REG_EXPAND_SZ of at most 254 characters, else the default.
    std::string ReadString(const std::string& name, const std::string& def);
    std::uint32_t ReadDword(const std::string& name, std::uint32_t def);
    double ReadDouble(const std::string& name, double def);
    // A double followed by a 32-bit word (12 bytes).
    struct DoubleAndDword {
        double value = 0;
        std::uint32_t word = 0;
    };
    DoubleAndDword ReadDoubleAndDword(const std::string& name, const DoubleAndDword& def);
    bool ReadBinary8(const std::string& name, void* buffer);
    bool ReadBinary16(const std::string& name, void* buffer);
    // The font object's font is replaced only when the record was read.
    bool ReadFont(const std::string& name, CFont* font);

    // A text of 255 characters or more is refused without opening the key.
    bool WriteString(const std::string& name, const std::string& text);
    bool WriteDword(const std::string& name, std::uint32_t value);
    bool WriteDouble(const std::string& name, double value);
    bool WriteDoubleAndDword(const std::string& name, const DoubleAndDword& value);
    bool WriteBinary8(const std::string& name, const void* buffer);
    bool WriteBinary16(const std::string& name, const void* buffer);
    bool WriteFont(const std::string& name, const CFont& font);

private:
    // Opens root + path (+ sub) with access; 0 or the Win32 error.
    std::uint32_t Open(const std::string& sub, platform::REGSAM access, platform::HKEY* key,
                       platform::HKEY parent = nullptr) const;
    bool ReadFixed(const std::string& name, void* buffer, std::uint32_t size);
    bool WriteBinary(const std::string& name, const void* data, std::uint32_t size);
    void Finish(platform::HKEY key);

    std::uint32_t lastError_ = 0;
    platform::HKEY root_ = platform::HKEY_CURRENT_USER;
    bool lazy_ = true;
    std::string path_;
};

} // namespace scheduler

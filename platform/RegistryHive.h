#pragma once
// One registry hive in memory, and its REGEDIT4 text form:
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Vendor]
//   @="default value"
//   "Text"="C:\\DATA"            ; REG_SZ: \\ and \" are the only escapes
//   "Count"=dword:0000000a       ; REG_DWORD
//   "Bytes"=hex:01,02,ff         ; REG_BINARY; long lists go on with ",\" and a new line
//   "Path"=hex(2):25,00          ; REG_EXPAND_SZ (hex(7): REG_MULTI_SZ, hex(N): any type N)
//
// The text is UTF-8; names and text values are held in code page 1252. A text value that is
// not plain one-line text ending in a single NUL is written as hex(1): so every byte survives.
// Parsing is strict and bounded (names of 255 characters for keys and 16383 for values, 512
// levels of keys): a damaged file gives its line number and what is wrong, never a partial hive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct RegistryValue {
    std::string name; // "" is the key's default value
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct RegistryKey {
    std::string name;
    std::vector<RegistryValue> values;                 // in order of creation
    std::vector<std::unique_ptr<RegistryKey>> subkeys; // in order of creation

    RegistryKey* FindSubkey(std::string_view name) const;
    RegistryValue* FindValue(std::string_view name);
    const RegistryValue* FindValue(std::string_view name) const;
    // Sets or adds a value; an existing one keeps its place.
    void SetValue(std::string_view name, std::uint32_t type, std::vector<std::uint8_t> data);
    bool DeleteValue(std::string_view name);
};

using RegistryPath = std::vector<std::string>;

inline constexpr std::size_t kMaxRegistryKeyName = 255;
inline constexpr std::size_t kMaxRegistryValueName = 16383;
inline constexpr std::size_t kMaxRegistryDepth = 512;

// Whether a key or value name can be stored: no control characters but tab (the text form
// has no way to write them).
bool IsStorableRegistryName(std::string_view name);

// Splits "A\B\C" into its parts, skipping empty ones. False when a part is longer than
// kMaxRegistryKeyName or the path deeper than kMaxRegistryDepth.
bool SplitRegistryPath(std::string_view path, RegistryPath* out);

class RegistryHive {
public:
    // rootName: the name its sections start with ("HKEY_LOCAL_MACHINE").
    explicit RegistryHive(std::string rootName);

    // The hive in text; an empty text is an empty hive. On failure nullopt and *error
    // ("line 7: value before any key").
    static std::optional<RegistryHive> Parse(std::string_view text, std::string rootName,
                                             std::string* error);
    std::string Serialize() const;

    const std::string& RootName() const { return rootName_; }
    RegistryKey& Root() { return *root_; }
    const RegistryKey& Root() const { return *root_; }

    RegistryKey* Find(const RegistryPath& path) const;
    // Creates the missing keys along path; *created tells whether the last one was new.
    RegistryKey* Create(const RegistryPath& path, bool* created = nullptr);
    // Removes the key at path (not the root) with everything below it; false when missing.
    bool Delete(const RegistryPath& path);

private:
    std::string rootName_;
    std::unique_ptr<RegistryKey> root_;
};

} // namespace platform

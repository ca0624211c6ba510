#pragma once
// Window settings kept as text values under a registry key, as the windows store them:
// integers as decimal text, flags as "1" and "0".

#include "platform/Registry.h"

#include <string>

class WindowSettingsStore {
public:
    virtual ~WindowSettingsStore() = default;
    // The value as text; false when missing.
    virtual bool Read(const std::string& name, std::string& value) = 0;
    virtual void Write(const std::string& name, const std::string& value) = 0;

    // Missing or not a number gives the fallback.
    int ReadInteger(const std::string& name, int fallback);
    // "not 0".
    bool ReadBool(const std::string& name, bool fallback);
    void WriteInteger(const std::string& name, int value);
    void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
};

// The values under HKEY_CURRENT_USER\key, created when missing.
class RegistrySettingsStore : public WindowSettingsStore {
public:
    explicit RegistrySettingsStore(const std::string& key);
    ~RegistrySettingsStore() override;
    RegistrySettingsStore(const RegistrySettingsStore&) = delete;
    RegistrySettingsStore& operator=(const RegistrySettingsStore&) = delete;

    bool IsOpen() const { return key_ != nullptr; }
    bool Read(const std::string& name, std::string& value) override;
    void Write(const std::string& name, const std::string& value) override;

private:
    void* key_ = nullptr;
};

// A text value under root\key; empty when the key or the value is missing or not text.
std::string ReadRegistryText(platform::HKEY root, const std::string& key, const char* name);

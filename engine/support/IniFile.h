#pragma once
// INI files read whole into memory, edited there and written back whole, plain or scrambled.
// Files are reached through the file-system extenders; a memory block with a write callback
// serves where there is no file of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class FILEHANDLE;

// A file of this size or more is not loaded, and no edit may make the text reach it.
inline constexpr std::uint32_t kIniMaxFileSize = 60000;
// Room a writable text gets beyond what it needs, so that small edits need no new buffer.
inline constexpr std::uint32_t kIniSlack = 10000;

// Reference-counted INI file: the first operation adds a reference, the second releases one and
// deletes the file at the last, writing a changed text back first.
class INIFILE {
public:
    virtual INIFILE* AddRef() = 0;
    virtual void Release() = 0;
    // The stored path; null for a file built from memory.
    virtual const char* GetFileName() = 0;
    // Edits stay in memory from now on: allowed even when read-only, never written back.
    virtual void SetMemoryOnly() = 0;
    // Writes a changed text back; true when nothing needed writing or the write succeeded.
    virtual bool Flush() = 0;
    virtual bool IsScrambled() = 0;
    virtual void SetScrambled(bool scrambled) = 0;
    // True when the key exists; the value is cut to length - 1 bytes and terminated. Without a
    // buffer (or with length 0) only tells whether the key exists.
    virtual bool GetString(const char* section, const char* key, char* buffer,
                           std::uint32_t length) = 0;
    virtual bool GetInt(const char* section, const char* key, int* value) = 0;
    // Replaces or inserts the key line; null arguments count as empty. False when the file is
    // read-only (and not memory-only) or the text would not fit the limits.
    virtual bool SetString(const char* section, const char* key, const char* value) = 0;
    virtual bool SetInt(const char* section, const char* key, int value) = 0;
    // Removes the key's whole line; false when the key is missing.
    virtual bool DeleteKey(const char* section, const char* key) = 0;

protected:
    virtual ~INIFILE() = default;
};

// Hands a text to be written back to its owner; true when it was kept.
using INIWRITECALLBACK = bool (*)(void* userData, const char* text, std::uint32_t length);

class _INIFILE final : public INIFILE {
public:
    // Loads the file behind an open handle (the handle stays the caller's).
    _INIFILE(const char* path, FILEHANDLE* handle, bool readOnly);
    // Copies a memory block; a dirty text goes to the callback on Flush.
    _INIFILE(const void* text, std::size_t length, INIWRITECALLBACK callback, void* userData);

    bool IsLoaded() const;

    INIFILE* AddRef() override;
    void Release() override;
    const char* GetFileName() override;
    void SetMemoryOnly() override;
    bool Flush() override;
    bool IsScrambled() override { return scrambled_; }
    void SetScrambled(bool scrambled) override;
    bool GetString(const char* section, const char* key, char* buffer,
                   std::uint32_t length) override;
    bool GetInt(const char* section, const char* key, int* value) override;
    bool SetString(const char* section, const char* key, const char* value) override;
    bool SetInt(const char* section, const char* key, int value) override;
    bool DeleteKey(const char* section, const char* key) override;

    // The text as it stands in memory (unscrambled).
    std::string_view Text() const { return {text_.get() ? text_.get() : "", length_}; }

private:
    ~_INIFILE() override;

    struct KeyHit;
    KeyHit FindKey(std::string_view section, std::string_view key) const;
    bool Reserve(std::uint64_t need);
    void Splice(std::size_t at, std::size_t removed, std::string_view inserted);

    long refs_ = 1;
    std::optional<std::string> path_;
    std::uint32_t length_ = 0;
    std::unique_ptr<char[]> text_;
    std::uint32_t capacity_ = 0;
    bool scrambled_ = false;
    bool readOnly_ = false;
    bool memoryOnly_ = false;
    bool dirty_ = false;
    bool callbackMode_ = false;
    INIWRITECALLBACK callback_ = nullptr;
    void* userData_ = nullptr;
};

// Each returns a file with one reference, or null when the file cannot be loaded.
INIFILE* IniFileOpen(const char* path);
INIFILE* IniFileOpenReadOnly(const char* path);
// Fails when the file exists.
INIFILE* IniFileCreate(const char* path);
INIFILE* IniFileFromMemory(const void* text, std::size_t length, INIWRITECALLBACK callback,
                           void* userData);

struct IniFileReleaser {
    void operator()(INIFILE* file) const {
        if (file)
            file->Release();
    }
};
// Owns one reference.
using IniFilePtr = std::unique_ptr<INIFILE, IniFileReleaser>;

#pragma once
// One log file of the engine, kept in a memory file and written to disk when it closes.

#include <cstdarg>
#include <cstdint>
#include <string>

class FILE_BASE;

// Log flags: open anew, append, never write out; the high byte names the system files that
// PrependSystemFiles copies in.
enum : std::uint32_t {
    LOG_NO_WRITE = 0x4,
    LOG_CREATE = 0x8,
    LOG_APPEND = 0x10,
    LOG_BOOT_INI = 0x08000000,
    LOG_CONFIG_SYS = 0x10000000,
    LOG_AUTOEXEC_BAT = 0x20000000,
    LOG_WIN_INI = 0x40000000,
    LOG_SYSTEM_INI = 0x80000000,
};

inline constexpr std::uint32_t kLogCacheSize = 1048576;
inline constexpr std::uint32_t kLogPathMax = 260;
inline constexpr std::uint32_t JT_PATH_TOO_LONG = 301;

class LOG_MANAGER {
public:
    LOG_MANAGER() = default;
    ~LOG_MANAGER();
    LOG_MANAGER(const LOG_MANAGER&) = delete;
    LOG_MANAGER& operator=(const LOG_MANAGER&) = delete;

    std::uint32_t Open(const char* path, std::uint32_t flags);
    std::uint32_t OpenFile(const char* path);
    std::uint32_t Write(const char* text);
    std::uint32_t Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::uint32_t Close();
    std::uint32_t PrependSystemFiles();
    void SetIndentStep(std::uint32_t step) { indentStep_ = step; }
    void Indent() { indent_ += indentStep_; }
    void Unindent() {
        if (indent_ != 0)
            indent_ = indent_ >= indentStep_ ? indent_ - indentStep_ : 0;
    }

    const std::string& Path() const { return path_; }
    std::uint32_t Flags() const { return flags_; }
    bool IsOpen() const { return file_ != nullptr; }

private:
    FILE_BASE* file_ = nullptr;
    std::string path_;
    std::uint32_t indentStep_ = 0;
    std::uint32_t indent_ = 0;
    std::uint32_t flags_ = 0;
};

// Appends a text to the error log named by the switch ERR; silent on every failure.
void enAppendErrorLog(const char* text, int addLineEnd);

#pragma once
// The explorer's message interface: every message and question of the engine reaches the screen
// through the one UIInterface in force, which also copies it into the result log and, for
// errors, the error file (both named by the engine switches LOG and ERR).

#include "engine/support/JTString.h"

#include <cstdint>

class FILEHANDLE;

// Icon codes, button bits and answers in the bridge's terms.
inline constexpr std::uint32_t kIconNone = 0;
inline constexpr std::uint32_t kIconInformation = 1;
inline constexpr std::uint32_t kIconQuestion = 2;
inline constexpr std::uint32_t kIconWarning = 3;
inline constexpr std::uint32_t kIconError = 4;

inline constexpr std::uint32_t kButtonOk = 0x1;
inline constexpr std::uint32_t kButtonCancel = 0x2;
inline constexpr std::uint32_t kButtonYes = 0x4;
inline constexpr std::uint32_t kButtonNo = 0x8;
inline constexpr std::uint32_t kButtonYesToAll = 0x10;
inline constexpr std::uint32_t kButtonAbort = 0x40;
inline constexpr std::uint32_t kButtonRetry = 0x80;
inline constexpr std::uint32_t kButtonIgnore = 0x100;
inline constexpr std::uint32_t kButtonNoToAll = 0x200;

enum : std::uint32_t {
    kAnswerNone = 0,
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerYes = 3,
    kAnswerNo = 4,
    kAnswerYesToAll = 5,
    kAnswerNoToAll = 6,
    kAnswerAbort = 7,
    kAnswerRetry = 8,
    kAnswerIgnore = 9,
    kAnswerHelp = 10,
};

// One optional text log. It is opened at its first line, appended to, and deleted at Close
// when it is still empty.
class LoggingFile {
public:
    LoggingFile() = default;
    ~LoggingFile();
    LoggingFile(const LoggingFile&) = delete;
    LoggingFile& operator=(const LoggingFile&) = delete;

    // Only while neither open nor pending: remembers the path; the file opens at the first line.
    void SetPath(const JTString& path, bool truncate);
    bool IsActive() const;
    // Writes the text and CR LF. A file that cannot be opened is skipped for good, silently.
    void WriteLine(const JTString& text);
    void Close();

private:
    JTString path_;
    FILEHANDLE* file_ = nullptr;
    bool pending_ = false;
    bool truncate_ = false;
};

// The result log and the error file.
LoggingFile& ResultLog();
LoggingFile& ErrorFile();

class UIInterface {
public:
    virtual ~UIInterface() = default;
    virtual void CloseModelessMessage();
    // Writes the message to the logs; nothing is shown.
    virtual void ShowModelessMessage(const JTString& caption, const JTString& text,
                                     std::uint32_t icon);
    // Writes the message to the logs and answers 0.
    virtual std::uint32_t ShowModalMessage(const JTString& caption, const JTString& text,
                                           std::uint32_t icon, std::uint32_t defaultButton,
                                           std::uint32_t buttons);

protected:
    static void LogMessage(const JTString& caption, const JTString& text, std::uint32_t icon);
};

// The message dialog through the program's prompter: the caption of its type, the buttons of the
// bits, the platform's default button; the answer of the button pressed.
class VclInterface : public UIInterface {
public:
    std::uint32_t ShowModalMessage(const JTString& caption, const JTString& text,
                                   std::uint32_t icon, std::uint32_t defaultButton,
                                   std::uint32_t buttons) override;
};

// The message interface in force (the program's VclInterface); tests may put another in place.
UIInterface* GetMessageInterface();
UIInterface* SetMessageInterface(UIInterface* ui);

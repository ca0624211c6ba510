#pragma once
// The engine's only way to the user: a host derives its bridge from UIBRIDGE and overrides
// what it shows; every default here drops the message or answers "no choice".

#include <cstdint>

using JTERRORHANDLE = std::uint32_t;

// UserMessageBox flag word and answers.
enum : std::uint32_t {
    MB_JT_OK = 0x1,
    MB_JT_CANCEL = 0x2,
    MB_JT_YES = 0x4,
    MB_JT_NO = 0x8,
    MB_JT_DEFAULT_SHIFT = 12,
    MB_JT_MODELESS = 0x04000000,
    MB_JT_INFORMATION = 0x10000000,
    MB_JT_WARNING = 0x20000000,
    MB_JT_QUESTION = 0x40000000,
    MB_JT_ERROR = 0x80000000,
};
enum : std::uint32_t {
    ANSWER_NONE = 0,
    ANSWER_OK = 1,
    ANSWER_CANCEL = 2,
    ANSWER_YES = 3,
    ANSWER_NO = 5,
};

// The buttons a host shows for a flag word: OK, OK+Cancel, Yes+No or Yes+No+Cancel.
struct MessageBoxButtons {
    bool ok = false;
    bool cancel = false;
    bool yes = false;
    bool no = false;
    std::uint32_t defaultAnswer = ANSWER_NONE; // the default button as its answer
    bool modeless = false;
    std::uint32_t icon = 0; // one of MB_JT_INFORMATION .. MB_JT_ERROR, or 0
};
MessageBoxButtons DecodeMessageBoxFlags(std::uint32_t flags);

class UIBRIDGE {
public:
    UIBRIDGE() = default;
    virtual ~UIBRIDGE() = default;
    UIBRIDGE(const UIBRIDGE&) = delete;
    UIBRIDGE& operator=(const UIBRIDGE&) = delete;

    virtual std::uint32_t ShowMessageId0(std::uint32_t code, std::uint32_t severity);
    virtual std::uint32_t ShowMessageId1(std::uint32_t code, std::uint32_t severity,
                                         std::uint32_t p1);
    virtual std::uint32_t ShowMessageId2(std::uint32_t code, std::uint32_t severity,
                                         std::uint32_t p1, std::uint32_t p2);
    virtual std::uint32_t HandleError(JTERRORHANDLE handle);
    virtual std::uint32_t UserMessageBox(const char* text, std::uint32_t flags, const char* caption,
                                         std::uint32_t reserved);
    virtual void CloseUserMessage();
    virtual std::uint32_t ShowEngineMessage(std::uint32_t code, std::uint32_t severity,
                                            std::uint32_t count, std::uint32_t p1,
                                            std::uint32_t p2);
    virtual std::uint32_t AskFix(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                                 std::uint32_t p1, std::uint32_t p2, const std::uint32_t* choices,
                                 std::uint32_t choiceCount, std::uint32_t* value);
    virtual void FixResult(std::uint32_t code, std::uint32_t applied);
    virtual const char* GetProductName();
    virtual const char* GetProductShortName();
    virtual const char* GetVersion();
    virtual const char* GetToolFileName();
    virtual const char* GetBatchFileName();
    virtual std::uint32_t GetReserved();
};

// The host's bridge; engine code reads it here.
extern UIBRIDGE* EngineUIBridge;

// Message numbers the bridge uses.
inline constexpr std::uint32_t kMsgProgramName = 595;
inline constexpr std::uint32_t kMsgFixNotApplied = 990;
inline constexpr std::uint32_t kCodeChoiceFix = 501;

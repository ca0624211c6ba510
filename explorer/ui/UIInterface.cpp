// UIInterface.cpp --- the message interface, its two logs and its dialog through the prompter.

#include "explorer/ui/UIInterface.h"

#include "engine/support/FileSysExtender.h"
#include "platform/gui/Prompter.h"

#include <string>
#include <vector>

// Shows messages and questions through a replaceable interface and copies them into two optional
// logs. Each show method calls LogMessage first, so a message is logged even when no dialog
// follows. A log goes from idle to pending in SetPath, to open at its first line, and back to idle
// in Close. The base interface only logs; VclInterface also builds a prompt from the button table
// and returns the answer of the button pressed.
LoggingFile::~LoggingFile() {
    Close();
}

void LoggingFile::SetPath(const JTString& path, bool truncate) {
    if (IsActive())
        return;
    path_ = path;
    pending_ = true;
    truncate_ = truncate;
}

bool LoggingFile::IsActive() const {
    // Pending has to count as active: LogMessage asks this before writing, and the first write is
    // what opens the file.
    return file_ != nullptr || pending_;
}

void LoggingFile::WriteLine(const JTString& text) {
    if (pending_) {
        // Cleared before the attempt, so a failed open is not retried at the next line; the log is
        // then inactive and SetPath accepts a new path.
        pending_ = false;
        const char* path = path_.GetAnsi(0);
        if (path != nullptr && fsxExists(path)) {
            file_ = fsxOpenReadWrite(path);
            if (file_ != nullptr) {
                // Truncation waits for the first line too: a log that is never written leaves an
                // existing file's contents alone.
                const std::uint64_t end = truncate_ ? 0 : file_->GetSize();
                if (truncate_)
                    file_->SetSize(0, 0);
                // The 64-bit offset is passed as low and high halves; an end of 0x100000005 goes
                // in as 5 and 1.
                file_->Seek(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(end >> 32));
            }
        } else if (path != nullptr) {
            file_ = fsxCreateNew(path);
        }
    }
    if (file_ == nullptr)
        return;
    std::string line;
    if (const char* ansi = const_cast<JTString&>(text).GetAnsi(0))
        line = ansi;
    line += "\r\n";
    std::uint32_t done = 0;
    file_->Write(line.data(), static_cast<std::uint32_t>(line.size()), &done);
}

void LoggingFile::Close() {
    if (file_ != nullptr) {
        // The size must be read before Release gives up the handle, and the deletion needs path_,
        // which is reset only at the end. A second Close finds nothing open and does no harm.
        const std::uint64_t size = file_->GetSize();
        file_->Release();
        file_ = nullptr;
        if (size == 0)
            fsxDelete(path_.GetAnsi(0));
    }
    pending_ = false;
    path_ = JTString();
}

LoggingFile& ResultLog() {
    // One object for the whole program, built at the first call; its destructor closes the log at
    // normal exit.
    static LoggingFile log;
    return log;
}

LoggingFile& ErrorFile() {
    static LoggingFile log;
    return log;
}

void UIInterface::LogMessage(const JTString& caption, const JTString& text, std::uint32_t icon) {
    if (ResultLog().IsActive()) {
        ResultLog().WriteLine(caption);
        ResultLog().WriteLine(text);
    }
    // An error goes to both logs when both are active, as two lines each: caption, then text.
    if (icon == kIconError && ErrorFile().IsActive()) {
        ErrorFile().WriteLine(caption);
        ErrorFile().WriteLine(text);
    }
}

void UIInterface::CloseModelessMessage() {}

void UIInterface::ShowModelessMessage(const JTString& caption, const JTString& text,
                                      std::uint32_t icon) {
    LogMessage(caption, text, icon);
}

std::uint32_t UIInterface::ShowModalMessage(const JTString& caption, const JTString& text,
                                            std::uint32_t icon, std::uint32_t /*defaultButton*/,
                                            std::uint32_t /*buttons*/) {
    LogMessage(caption, text, icon);
    return kAnswerNone;
}

namespace {

// Ties a button's bit in the request to the answer it returns and the caption it shows.
struct ButtonKind {
    std::uint32_t bit;
    std::uint32_t answer;
    const char* caption;
};

// In the dialog's order, left to right; captions in code page 1252.
constexpr ButtonKind kButtons[] = {
    {kButtonYes, kAnswerYes, "S\xED"},
    {kButtonNo, kAnswerNo, "No"},
    {kButtonOk, kAnswerOk, "Aceptar"},
    {kButtonCancel, kAnswerCancel, "Cancelar"},
    {kButtonAbort, kAnswerAbort, "Anular"},
    {kButtonRetry, kAnswerRetry, "Reintentar"},
    {kButtonIgnore, kAnswerIgnore, "Omitir"},
    {kButtonNoToAll, kAnswerNoToAll, "No a todo"},
    {kButtonYesToAll, kAnswerYesToAll, "S\xED a todo"},
};

struct DialogType {
    platform::gui::PromptIcon icon;
    const char* caption;
};

// Any code without a case of its own, kIconQuestion included, is shown as a confirmation.
DialogType TypeOf(std::uint32_t icon) {
    using platform::gui::PromptIcon;
    switch (icon) {
    case kIconInformation:
        // The escape \xF3 ends at the 'n' because that is no hex digit; a letter from a to f there
        // would be read as part of it.
        return {PromptIcon::Information, "Informaci\xF3n"};
    case kIconWarning:
        return {PromptIcon::Warning, "Advertencia"};
    case kIconError:
        return {PromptIcon::Error, "Error"};
    default:
        return {PromptIcon::Question, "Confirmaci\xF3n"};
    }
}

std::string FromJt(const JTString& s) {
    const char* ansi = const_cast<JTString&>(s).GetAnsi(0);
    return ansi ? ansi : "";
}

// Null until the first GetMessageInterface call, or after null was set.
UIInterface* g_MessageInterface = nullptr;

} // namespace

std::uint32_t VclInterface::ShowModalMessage(const JTString& caption, const JTString& text,
                                             std::uint32_t icon, std::uint32_t /*defaultButton*/,
                                             std::uint32_t buttons) {
    LogMessage(caption, text, icon);
    // Without an icon the buttons decide: OK alone (0x1) gives information, OK with cancel (0x3) a
    // question.
    if (icon == kIconNone) {
        const std::uint32_t others = kButtonCancel | kButtonYes | kButtonNo | kButtonYesToAll |
                                     kButtonAbort | kButtonRetry | kButtonIgnore;
        icon = (buttons & kButtonOk) && !(buttons & others) ? kIconInformation : kIconQuestion;
    }
    // An empty text is logged but not shown, and the caller gets cancel as if the user had chosen
    // it.
    if (!text.HasText() || text.GetLength() == 0)
        return kAnswerCancel;
    const DialogType type = TypeOf(icon);
    platform::gui::Prompt prompt;
    // The dialog's title comes from its type; the caller's caption reaches only the logs.
    prompt.caption = type.caption;
    prompt.icon = type.icon;
    prompt.text = FromJt(text);
    for (const ButtonKind& b : kButtons)
        if (buttons & b.bit)
            prompt.buttons.push_back({static_cast<int>(b.answer), b.caption});
    // Guarantees at least one button, which the call to front() below relies on.
    if (prompt.buttons.empty())
        prompt.buttons.push_back({static_cast<int>(kAnswerOk), "Aceptar"});
    // The leftmost button is the default whatever the caller asked for: buttons 0xC give yes, then
    // no, with yes as default.
    prompt.defaultAnswer = prompt.buttons.front().answer;
    const int answer = platform::gui::CurrentPrompter().Ask(prompt, nullptr);
    // Results outside 1 to 10, such as a negative one, become kAnswerNone.
    return answer >= static_cast<int>(kAnswerOk) && answer <= static_cast<int>(kAnswerHelp)
               ? static_cast<std::uint32_t>(answer)
               : kAnswerNone;
}

UIInterface* GetMessageInterface() {
    if (g_MessageInterface == nullptr) {
        static VclInterface program;
        g_MessageInterface = &program;
    }
    return g_MessageInterface;
}

// The caller keeps ownership of ui and must keep it alive while it is in force. The previous
// pointer may be null; setting null makes the next GetMessageInterface return the built-in
// VclInterface.
UIInterface* SetMessageInterface(UIInterface* ui) {
    UIInterface* previous = g_MessageInterface;
    g_MessageInterface = ui;
    return previous;
}

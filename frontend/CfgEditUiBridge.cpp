/*
 * Shows engine messages either as a modeless form that stays up while work goes on or as a prompt
 * that waits for an answer. ShowEngineMessage turns a result code into text, caption and flags and
 * hands them to UserMessageBox, where one flag picks the path. The modeless form is shared through
 * ModelessForm, which UserMessageBox fills, CloseUserMessage empties and ModelessMessage reads.
 */
#include "frontend/CfgEditUiBridge.h"

#include "engine/services/EngineLog.h"
#include "engine/services/EngineSwitches.h"
#include "engine/services/LogManager.h"
#include "engine/services/ServiceSeams.h"
#include "frontend/CodeTexts.h"
#include "frontend/UserMessageFlags.h"
#include "frontend/forms/TfrmUserMsg.h"
#include "platform/gui/Prompter.h"

#include <QApplication>
#include <QPointer>

namespace pg = platform::gui;

namespace {

constexpr std::uint32_t kSwitchErr = 0x40;

// The one modeless message form of the program.
QPointer<TfrmUserMsg>& ModelessForm() {
    // A QPointer turns null when its form is deleted, so a form destroyed elsewhere leaves no
    // dangling pointer here.
    static QPointer<TfrmUserMsg> form;
    return form;
}

pg::PromptIcon IconOf(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return pg::PromptIcon::Information;
    case MessageIcon::Warning:
        return pg::PromptIcon::Warning;
    case MessageIcon::Question:
        return pg::PromptIcon::Question;
    case MessageIcon::Error:
        return pg::PromptIcon::Error;
    case MessageIcon::None:
        break;
    }
    return pg::PromptIcon::None;
}

// UserMessageBox uses this mapping in both directions, so the buttons need distinct ids.
int IdOf(MessageButton button) {
    switch (button) {
    case MessageButton::Ok:
        return pg::IDOK;
    case MessageButton::Cancel:
        return pg::IDCANCEL;
    case MessageButton::Yes:
        return pg::IDYES;
    case MessageButton::No:
        return pg::IDNO;
    }
    return pg::IDOK;
}

// The order of the list is the order in which the buttons are added to the prompt.
std::vector<MessageButton> ButtonsOf(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::OkCancel:
        return {MessageButton::Ok, MessageButton::Cancel};
    case MessageButtons::YesNoCancel:
        return {MessageButton::Yes, MessageButton::No, MessageButton::Cancel};
    case MessageButtons::YesNo:
        return {MessageButton::Yes, MessageButton::No};
    case MessageButtons::Ok:
        break;
    }
    return {MessageButton::Ok};
}

} // namespace

CFGEDIT_UIBRIDGE::~CFGEDIT_UIBRIDGE() = default;

std::uint32_t CFGEDIT_UIBRIDGE::UserMessageBox(const char* text, std::uint32_t flags,
                                               const char* caption, std::uint32_t parameter) {
    // Logged before the paths split, so modeless and modal messages both reach the log.
    EnLog(3, "%s\n", text ? text : "");
    if (flags & kMsgModeless) {
        // Removes the previous form, which keeps at most one alive; deleting null does nothing.
        delete ModelessForm().data();
        auto* form = new TfrmUserMsg(nullptr, static_cast<int>(parameter), caption ? caption : "",
                                     flags, text ? text : "");
        form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        form->show();
        // Stored before events run, so that a handler called from processEvents already finds the
        // new form. The events let the form appear although the caller goes straight on.
        ModelessForm() = form;
        QApplication::processEvents();
        return 0;
    }
    const MessageBoxSpec spec = DecodeUserMessageFlags(flags);
    pg::Prompt prompt;
    prompt.caption = caption ? caption : "";
    prompt.text = text ? text : "";
    prompt.icon = IconOf(spec.icon);
    const std::vector<MessageButton> buttons = ButtonsOf(spec.buttons);
    for (MessageButton b : buttons)
        prompt.buttons.push_back({IdOf(b), ""});
    prompt.defaultAnswer = IdOf(spec.defaultButton);
    const int answer = pg::CurrentPrompter().Ask(prompt, nullptr);
    // Finds the offered button whose id was answered and returns its message code. An answer
    // matching none of them falls through to 0.
    for (MessageButton b : buttons)
        if (IdOf(b) == answer)
            return static_cast<std::uint32_t>(UserMessageAnswer(&b));
    return 0;
}

void CFGEDIT_UIBRIDGE::CloseUserMessage() {
    delete ModelessForm().data();
    ModelessForm() = nullptr;
    QApplication::processEvents();
}

TfrmUserMsg* CFGEDIT_UIBRIDGE::ModelessMessage() {
    return ModelessForm().data();
}

// Severity 32 is information, 64 a warning and any other value an error. The third argument is
// ignored, and the result is 0 whichever button is pressed.
std::uint32_t CFGEDIT_UIBRIDGE::ShowEngineMessage(std::uint32_t code, std::uint32_t severity,
                                                  std::uint32_t, std::uint32_t p1,
                                                  std::uint32_t p2) {
    const std::string message = FormatEngineMessage(code, p1, p2);
    const char* caption = "Error";
    std::uint32_t flags = 0x80000001;
    if (severity == 32) {
        caption = "Informaci\xF3n";
        flags = 0x10000001;
    } else if (severity == 64) {
        caption = "Advertencia";
        flags = 0x20000001;
    }
    // The switches may not exist yet, so the pointer is tested before the error log switch.
    if (g_EngineSwitches && g_EngineSwitches->IsSet(kSwitchErr))
        enAppendErrorLog(message.c_str(), 1);
    UserMessageBox(message.c_str(), flags, caption, 0);
    return 0;
}

std::string CFGEDIT_UIBRIDGE::GetErrorText(std::uint32_t code) const {
    // The last code looked up is 4000; from 4001 on the text is empty.
    return code < kCodeTableSize ? CodeTableText(code) : std::string();
}

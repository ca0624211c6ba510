// UIBridgeThunk.cpp --- the explorer's bridge from the engine to its message interface.

#include "explorer/ui/UIBridgeThunk.h"

#include "engine/services/EngineSwitches.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/ProductSettings.h"
#include "explorer/ui/CodeTexts.h"
#include "explorer/ui/EngineMessage.h"
#include "explorer/ui/UIInterface.h"

namespace {

// Carries the engine's calls over to the message interface in force, translating in both
// directions. A message box's flag word is split by DialogFromFlags into icon, buttons and default
// button, and the button pressed comes back through EngineAnswer. Engine messages are formatted
// first and shown as error dialogs with a single OK button. The interface is fetched anew for each
// call, so one set by SetMessageInterface takes effect at the next message.
constexpr std::uint32_t kNoText = 7; // the user's cancel is never shown

// The returned pointer goes into the bridge's own string, which is not assigned again once it
// holds text. It therefore stays valid as long as the bridge lives, and later changes to the
// setting are not seen.
const char* Kept(std::string& kept, const std::string& setting, const char* fallback) {
    if (kept.empty())
        kept = setting.empty() ? fallback : setting;
    return kept.c_str();
}

} // namespace

// Example: 0x4000404C gives the question icon, buttons 0x20C (yes, no, no to all) and default
// button 3. Where several icon or default bits are set, the first one tested wins.
BridgeDialog DialogFromFlags(std::uint32_t flags) {
    BridgeDialog d;
    if (flags & 0x10000000)
        d.icon = kIconInformation;
    else if (flags & 0x20000000)
        d.icon = kIconWarning;
    else if (flags & 0x40000000)
        d.icon = kIconQuestion;
    else if (flags & 0x80000000)
        d.icon = kIconError;
    d.modeless = (flags & 0x04000000) != 0;
    d.buttons = flags & 0x1F;
    // No to all is bit 0x40 in the flag word but 0x200 in the interface, where 0x40 means abort.
    if (flags & 0x40)
        d.buttons |= 0x200;
    if (flags & 0x1000)
        d.defaultButton = 1;
    else if (flags & 0x4000)
        d.defaultButton = 3;
    else if (flags & 0x10000)
        d.defaultButton = 5;
    else if (flags & 0x8000)
        d.defaultButton = 4;
    else if (flags & 0x2000)
        d.defaultButton = 2;
    return d;
}

// The two numberings swap 4 and 5: kAnswerNo (4) goes back as 5 and kAnswerYesToAll (5) as 4.
std::uint32_t EngineAnswer(std::uint32_t interfaceAnswer) {
    switch (interfaceAnswer) {
    case 1:
    case 2:
    case 3:
        return interfaceAnswer;
    case 4:
        return 5;
    case 5:
        return 4;
    default:
        return 0;
    }
}

UIBridgeThunk::UIBridgeThunk() {
    EngineUIBridge = this;
}

UIBridgeThunk::~UIBridgeThunk() {
    // A bridge constructed later has taken over the pointer, and destroying this one must not
    // clear it.
    if (EngineUIBridge == this)
        EngineUIBridge = nullptr;
}

std::uint32_t UIBridgeThunk::UserMessageBox(const char* text, std::uint32_t flags,
                                            const char* caption, std::uint32_t /*reserved*/) {
    const BridgeDialog d = DialogFromFlags(flags);
    UIInterface* ui = GetMessageInterface();
    const JTString captionText(caption);
    const JTString messageText(text);
    if (d.modeless) {
        ui->ShowModelessMessage(captionText, messageText, d.icon);
        return 0;
    }
    return EngineAnswer(
        ui->ShowModalMessage(captionText, messageText, d.icon, d.defaultButton, d.buttons));
}

void UIBridgeThunk::CloseUserMessage() {
    GetMessageInterface()->CloseModelessMessage();
}

std::uint32_t UIBridgeThunk::ShowEngineMessage(std::uint32_t code, std::uint32_t severity,
                                               std::uint32_t count, std::uint32_t p1,
                                               std::uint32_t p2) {
    // Returning here also keeps the message out of the logs, since those are written by the
    // interface's show methods. Without a switches object the message is shown.
    if (code == kNoText || (g_EngineSwitches != nullptr && g_EngineSwitches->IsSet(kSwitchNMD)))
        return 0;
    const std::unique_ptr<char[]> message = FormatEngineMessage(code, severity, count, p1, p2);
    if (!message)
        return 0;
    GetMessageInterface()->ShowModalMessage(GetUiText(kUiErrorCaption), JTString(message.get()),
                                            kIconError, 1, kButtonOk);
    return 0;
}

std::uint32_t UIBridgeThunk::AskFix(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t, const std::uint32_t*, std::uint32_t,
                                    std::uint32_t*) {
    // No dialog and no log entry; the value behind the last parameter is left untouched.
    return 0;
}

const char* UIBridgeThunk::GetProductName() {
    return Kept(productName_, GetProductSettings().ProductName, "The Program");
}

const char* UIBridgeThunk::GetProductShortName() {
    return Kept(productShortName_, GetProductSettings().ProductShortName, "The Program");
}

const char* UIBridgeThunk::GetVersion() {
    return Kept(version_, GetProductSettings().VersionNumber, "1.0");
}

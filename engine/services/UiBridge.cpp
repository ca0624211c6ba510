/*
 * Carries engine errors to a user interface and brings the user's answer back. HandleError is the
 * main path: it looks the error up by handle, shows it through ShowEngineMessage or, when a fix is
 * offered, asks through AskFix, applies the answer and reports the outcome through FixResult. The
 * message functions defined here display nothing, and AskFix answers 0, so with them an offered
 * fix counts as declined.
 */
#include "engine/services/UiBridge.h"

#include "engine/services/EngineError.h"
#include "engine/support/MessageTable.h"
#include "engine/support/ProductSettings.h"

#include <vector>

UIBRIDGE* EngineUIBridge = nullptr;

MessageBoxButtons DecodeMessageBoxFlags(std::uint32_t flags) {
    MessageBoxButtons b;
    auto decode = [](std::uint32_t bits, MessageBoxButtons& out) {
        switch (bits) {
        case MB_JT_OK | MB_JT_CANCEL:
            out.ok = out.cancel = true;
            break;
        case MB_JT_YES | MB_JT_NO:
            out.yes = out.no = true;
            break;
        case MB_JT_YES | MB_JT_NO | MB_JT_CANCEL:
            out.yes = out.no = out.cancel = true;
            break;
        // Any other combination, including no button bits at all, gets a single OK button.
        default:
            out.ok = true;
            break;
        }
    };
    decode(flags & 0xF, b);
    // The default button uses the same codes in its own four bits. It counts only if that button
    // is shown: a default of Yes on an OK and Cancel box gives ANSWER_NONE.
    switch ((flags >> MB_JT_DEFAULT_SHIFT) & 0xF) {
    case MB_JT_OK:
        b.defaultAnswer = b.ok ? ANSWER_OK : ANSWER_NONE;
        break;
    case MB_JT_CANCEL:
        b.defaultAnswer = b.cancel ? ANSWER_CANCEL : ANSWER_NONE;
        break;
    case MB_JT_YES:
        b.defaultAnswer = b.yes ? ANSWER_YES : ANSWER_NONE;
        break;
    case MB_JT_NO:
        b.defaultAnswer = b.no ? ANSWER_NO : ANSWER_NONE;
        break;
    default:
        break;
    }
    b.modeless = (flags & MB_JT_MODELESS) != 0;
    // The order sets the priority when several icon bits are given: error together with warning
    // shows as error.
    for (std::uint32_t icon : {MB_JT_ERROR, MB_JT_QUESTION, MB_JT_WARNING, MB_JT_INFORMATION})
        if (flags & icon) {
            b.icon = icon;
            break;
        }
    return b;
}

// The three ShowMessageId forms differ only in the count they pass, which tells how many
// parameters are meaningful; unused ones are sent as 0.
std::uint32_t UIBRIDGE::ShowMessageId0(std::uint32_t code, std::uint32_t severity) {
    return ShowEngineMessage(code, severity, 0, 0, 0);
}

std::uint32_t UIBRIDGE::ShowMessageId1(std::uint32_t code, std::uint32_t severity,
                                       std::uint32_t p1) {
    return ShowEngineMessage(code, severity, 1, p1, 0);
}

std::uint32_t UIBRIDGE::ShowMessageId2(std::uint32_t code, std::uint32_t severity, std::uint32_t p1,
                                       std::uint32_t p2) {
    return ShowEngineMessage(code, severity, 2, p1, p2);
}

std::uint32_t UIBRIDGE::HandleError(JTERRORHANDLE handle) {
    JTERRORHANDLER handler(handle);
    JTERROR* error = handler.GetError();
    // An unknown handle is the only case reported to the caller as a failure; a declined or failed
    // fix still returns 0.
    if (error == nullptr)
        return JTERR_BAD_ARGUMENT;
    // Copied out before the host is asked, because the error may be gone afterwards while its code
    // is still needed for the result.
    const std::uint32_t code = error->code;
    const std::uint32_t severity = error->severity;
    const std::uint32_t count = error->parameters.GetCount();
    std::uint32_t p[2] = {0, 0};
    {
        std::uint32_t i = 0;
        // A message takes at most two parameters; further ones in the list are ignored here.
        for (JTLISTITEM* it = error->parameters.First(); it != nullptr && i < 2; it = it->next)
            p[i++] = jtListItemChoiceValue(it);
    }
    const std::uint32_t n = count < 2 ? count : 2;
    if (!error->fixOffered) {
        ShowEngineMessage(code, severity, n, p[0], p[1]);
        return 0;
    }
    std::vector<std::uint32_t> choices;
    std::uint32_t passed = n;
    // For this code the parameters are the choices themselves, not message text. With five of
    // them, AskFix gets a count of 0 and five choices.
    if (code == kCodeChoiceFix && count > 0) {
        // Bounded by the count the list keeps.
        std::uint32_t i = 0;
        for (JTLISTITEM* it = error->parameters.First(); it != nullptr && i < count;
             it = it->next, ++i)
            choices.push_back(jtListItemChoiceValue(it));
        passed = 0;
    }
    std::uint32_t value = 0;
    const std::uint32_t answer =
        AskFix(code, severity, passed, p[0], p[1], choices.empty() ? nullptr : choices.data(),
               static_cast<std::uint32_t>(choices.size()), &value);
    if (answer == 0) {
        FixResult(code, 0);
        return 0;
    }
    JTFIXREPLY reply;
    reply.choice = answer;
    // Only answer 4 to this code carries a value; other answers are sent as the bare choice.
    if (code == kCodeChoiceFix && answer == 4)
        reply.values.Add(new JTLISTULONG(value));
    // The host may have done anything meanwhile: the error is looked up again.
    error = handler.GetError();
    // With the error gone there is nothing left to fix, so the call ends without a FixResult.
    if (error == nullptr)
        return 0;
    const std::uint32_t rc = error->ApplyFix(&reply);
    error = handler.GetError();
    // A return code of 0 is not enough: the error must still exist and be marked as applied.
    // Otherwise the failure message names the original error code as its one parameter.
    if (rc != 0 || error == nullptr || error->fixApplied != 1) {
        FixResult(code, 0);
        ShowEngineMessage(kMsgFixNotApplied, SEV_ERROR, 1, code, 0);
    } else {
        FixResult(code, 1);
    }
    return 0;
}

std::uint32_t UIBRIDGE::UserMessageBox(const char* /*text*/, std::uint32_t /*flags*/,
                                       const char* /*caption*/, std::uint32_t /*reserved*/) {
    return ANSWER_NONE;
}

void UIBRIDGE::CloseUserMessage() {}

std::uint32_t UIBRIDGE::ShowEngineMessage(std::uint32_t /*code*/, std::uint32_t /*severity*/,
                                          std::uint32_t /*count*/, std::uint32_t /*p1*/,
                                          std::uint32_t /*p2*/) {
    return 0;
}

// Falls back to the plain message and leaves value untouched. HandleError reads the 0 as no fix
// chosen.
std::uint32_t UIBRIDGE::AskFix(std::uint32_t code, std::uint32_t severity, std::uint32_t count,
                               std::uint32_t p1, std::uint32_t p2, const std::uint32_t* /*choices*/,
                               std::uint32_t /*choiceCount*/, std::uint32_t* /*value*/) {
    ShowEngineMessage(code, severity, count, p1, p2);
    return 0;
}

void UIBRIDGE::FixResult(std::uint32_t /*code*/, std::uint32_t /*applied*/) {}

const char* UIBRIDGE::GetProductName() {
    // The fixed text keeps the name usable while no message table is loaded.
    return g_MessageTable ? g_MessageTable->GetString(kMsgProgramName) : "El programa";
}

const char* UIBRIDGE::GetProductShortName() {
    return g_MessageTable ? g_MessageTable->GetString(kMsgProgramName) : "El programa";
}

const char* UIBRIDGE::GetVersion() {
    return "1.0";
}

const char* UIBRIDGE::GetToolFileName() {
    return GetProductSettings().ToolFileName.c_str();
}

const char* UIBRIDGE::GetBatchFileName() {
    return "JT_BATCH.JTB";
}

std::uint32_t UIBRIDGE::GetReserved() {
    return 0;
}

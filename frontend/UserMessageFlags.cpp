/*
 * Translates between the engine's message box numbers and the enums of the modal box: flags into
 * icon, buttons and default button before it is shown, the pressed button into an answer
 * afterwards.
 */
#include "frontend/UserMessageFlags.h"

MessageBoxSpec DecodeUserMessageFlags(std::uint32_t flags) {
    MessageBoxSpec spec;
    if (flags & 0x10000000)
        spec.icon = MessageIcon::Information;
    else if (flags & 0x20000000)
        spec.icon = MessageIcon::Warning;
    else if (flags & 0x40000000)
        spec.icon = MessageIcon::Question;
    else if (flags & 0x80000000)
        spec.icon = MessageIcon::Error;

    const bool ok = flags & 0x1, cancel = flags & 0x2, yes = flags & 0x4, no = flags & 0x8;
    if (ok && cancel) {
        spec.buttons = MessageButtons::OkCancel;
        // Cancel is the default only when its bit stands alone: 0x2003 gives Cancel, 0x3003 gives
        // Ok.
        spec.defaultButton =
            (flags & 0x2000) && !(flags & 0x1000) ? MessageButton::Cancel : MessageButton::Ok;
    } else if (yes && no && cancel) {
        // Tested before the plain yes and no pair, which 0xE would also satisfy, losing its Cancel
        // button.
        spec.buttons = MessageButtons::YesNoCancel;
        spec.defaultButton = (flags & 0x4000)   ? MessageButton::Yes
                             : (flags & 0x8000) ? MessageButton::No
                             : (flags & 0x2000) ? MessageButton::Cancel
                                                : MessageButton::Yes;
    } else if (yes && no) {
        spec.buttons = MessageButtons::YesNo;
        spec.defaultButton =
            (flags & 0x8000) && !(flags & 0x4000) ? MessageButton::No : MessageButton::Yes;
    }
    // Other combinations, such as 0x1 or 0x6, keep the single OK button that MessageBoxSpec starts
    // with.
    return spec;
}

int UserMessageAnswer(const MessageButton* pressed) {
    if (!pressed)
        return 0;
    switch (*pressed) {
    case MessageButton::Ok:
        return 1;
    case MessageButton::Cancel:
        return 2;
    case MessageButton::Yes:
        return 3;
    case MessageButton::No:
        return 5;
    }
    return 0;
}

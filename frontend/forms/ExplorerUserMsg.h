#pragma once
// The image explorer's message box: up to five buttons (Yes to all, No to all), no Ignore, and
// a text that can change between showings.

#include "frontend/forms/UserMsgForm.h"

namespace kova {

class TfrmUserMsg : public UserMsgForm {
public:
    TfrmUserMsg(QWidget* owner, int parameter, const std::string& caption, std::uint32_t flags,
                const std::string& text)
        : UserMsgForm(owner, UserMsgVariant::Explorer, parameter, caption, flags, text) {}

    // Replaces the message, so that one form asks again and again.
    void SetMessage(const std::string& text) { SetText(text); }
};

} // namespace kova

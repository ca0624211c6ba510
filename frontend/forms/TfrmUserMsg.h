#pragma once
// The front end's message box: up to four buttons, Ignore among them.

#include "frontend/forms/UserMsgForm.h"

class TfrmUserMsg : public UserMsgForm {
public:
    TfrmUserMsg(QWidget* owner, int parameter, const std::string& caption, std::uint32_t flags,
                const std::string& text)
        : UserMsgForm(owner, UserMsgVariant::FrontEnd, parameter, caption, flags, text) {}
};

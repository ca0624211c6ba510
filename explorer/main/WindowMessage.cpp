// Message boxes of the explorer's window.

#include "explorer/main/WindowMessage.h"

#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"

// Converts a message box's text and caption from UTF-8 to the prompter's code page 1252; the
// prompter's answer is returned unchanged.
int WindowMessage(QWidget* owner, const std::string& text, const std::string& caption,
                  std::uint32_t flags) {
    return platform::gui::MessageBox(owner, platform::Utf8ToCp1252(text).c_str(),
                                     platform::Utf8ToCp1252(caption).c_str(), flags);
}

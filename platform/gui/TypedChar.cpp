/*
 * Turns a key event's text into one code page 1252 byte, or none.
 */
#include "platform/gui/TypedChar.h"

#include "platform/Cp1252.h"

#include <QKeyEvent>

namespace platform::gui {

std::optional<char> TypedChar(const QKeyEvent& event) {
    const QString text = event.text();
    // Control characters other than 0x7f, such as Backspace, pass this test.
    if (text.size() != 1 || text[0].unicode() == 0x7f || (event.modifiers() & Qt::AltModifier))
        return std::nullopt;
    bool lossy = false;
    const std::string c = Utf8ToCp1252(text.toStdString(), &lossy);
    if (lossy || c.size() != 1)
        return std::nullopt;
    return c[0];
}

} // namespace platform::gui

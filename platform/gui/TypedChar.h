#pragma once
// The character a key press types (WM_CHAR), in code page 1252; none for keys that type no
// character (arrows, Delete, function keys) or one 1252 cannot hold.

#include <optional>

class QKeyEvent;

namespace platform::gui {

std::optional<char> TypedChar(const QKeyEvent& event);

} // namespace platform::gui

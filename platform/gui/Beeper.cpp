/*
 * Passes a beep to the installed beeper, which is not owned here, or else to the application's
 * bell if an application object exists.
 */
#include "platform/gui/Beeper.h"

#include <QApplication>

namespace platform::gui {
namespace {
Beeper* current = nullptr;
}

Beeper* SetBeeper(Beeper* beeper) {
    Beeper* previous = current;
    current = beeper;
    return previous;
}

void MessageBeep(std::uint32_t type) {
    if (current)
        current->Beep(type);
    else if (QApplication::instance())
        QApplication::beep();
}

} // namespace platform::gui

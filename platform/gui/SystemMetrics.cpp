/*
 * Answers size queries from a process-wide override, then from Qt, then from a fixed size;
 * ScopedScreenSize nests because SetScreenSize hands back the previous override.
 */
#include "platform/gui/SystemMetrics.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform::gui {
namespace {
std::optional<ScreenSize> forced;
}

ScreenSize GetScreenSize() {
    if (forced)
        return *forced;
    // Without an application object, or with no screen attached, control falls through to the
    // fixed size.
    if (QGuiApplication::instance()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return {screen->size().width(), screen->size().height()};
    }
    return {800, 600};
}

std::optional<ScreenSize> SetScreenSize(std::optional<ScreenSize> size) {
    auto previous = forced;
    forced = size;
    return previous;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return GetScreenSize().width;
    case SM_CYSCREEN:
        return GetScreenSize().height;
    case SM_CYBORDER:
        return 1;
    default:
        return 0;
    }
}

} // namespace platform::gui

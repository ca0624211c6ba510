/*
 * Pushes a wait cursor on construction and pops it on destruction through Qt's override-cursor
 * stack, counting live objects even without an application.
 */
#include "platform/gui/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform::gui {
namespace {
int depth = 0;
}

WaitCursor::WaitCursor() {
    ++depth;
    if (QGuiApplication::instance())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor() {
    --depth;
    if (QGuiApplication::instance())
        QGuiApplication::restoreOverrideCursor();
}

int WaitCursor::Depth() {
    return depth;
}

} // namespace platform::gui

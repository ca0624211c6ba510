#pragma once
// The hourglass for the scope of one long step; nested scopes restore in reverse order.

#include "platform/gui/WaitCursor.h"

class TWaitCursor {
public:
    TWaitCursor() = default;
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    platform::gui::WaitCursor cursor_;
};

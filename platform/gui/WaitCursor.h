#pragma once
// The hourglass: a wait cursor over the whole application for the life of the object. Nests;
// the cursor comes back when the last one ends.

namespace platform::gui {

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // How many are alive (tests).
    static int Depth();
};

} // namespace platform::gui

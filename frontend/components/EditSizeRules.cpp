/*
 * Computes heights and positions in pixels from the measurements passed in plus four times the
 * system's border height, read afresh on each call.
 */
#include "frontend/components/EditSizeRules.h"

#include "platform/gui/SystemMetrics.h"

#include <algorithm>

using platform::gui::GetSystemMetrics;
using platform::gui::SM_CYBORDER;

namespace editSize {

int MinHeight(int systemFontHeight, int controlFontHeight) {
    const int smaller = std::min(systemFontHeight, controlFontHeight);
    // With a border of 1, a system font of 16 and a control font of 20 this is 4 + 4 + 20 + 2 =
    // 30.
    return 4 * GetSystemMetrics(SM_CYBORDER) + smaller / 4 + controlFontHeight + 2;
}

EmbeddedRect Embedded(int controlWidth, int controlHeight, int embeddedWidth, bool newStyle) {
    const int border = 4 * GetSystemMetrics(SM_CYBORDER);
    if (newStyle)
        return {controlWidth - embeddedWidth - border, 0, embeddedWidth, controlHeight - border};
    return {controlWidth - embeddedWidth, 0, embeddedWidth, controlHeight};
}

int ButtonLeft(int editWidth, int buttonWidth) {
    return editWidth - buttonWidth - 4 * GetSystemMetrics(SM_CYBORDER);
}

} // namespace editSize

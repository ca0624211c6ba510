#pragma once
// The size rules the button edit and the spin edit share: their least height, the place of
// the embedded control, and the text rectangle left of it.

struct EmbeddedRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

namespace editSize {

// 4 x SM_CYBORDER + I / 4 + the control font's height + 2, I the smaller of the system font's
// and the control font's heights.
int MinHeight(int systemFontHeight, int controlFontHeight);

// The embedded control's place in a control of the size given: right-aligned, inset by the
// 3-D border of the new-style look, else the full height at the right edge.
EmbeddedRect Embedded(int controlWidth, int controlHeight, int embeddedWidth, bool newStyle = true);

// The left of the button when the button edit's BtnWidth is set.
int ButtonLeft(int editWidth, int buttonWidth);

} // namespace editSize

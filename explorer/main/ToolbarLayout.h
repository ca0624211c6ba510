#pragma once
// Widths of the main window's tool bar row, apart from the widgets.

// The tool bar's width after the window has been resized: it reaches the large banner, and
// never ends closer than 12 pixels after the right edge of the Propiedades button.
int ToolbarWidthAfterResize(int propButtonRight, int banner1Left);

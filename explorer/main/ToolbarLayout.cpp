// Widths of the main window's tool bar row.

#include "explorer/main/ToolbarLayout.h"

int ToolbarWidthAfterResize(int propButtonRight, int banner1Left) {
    const int width = propButtonRight + 12;
    return width < banner1Left ? banner1Left : width;
}

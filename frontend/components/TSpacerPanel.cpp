/*
 * Fills a narrow strip with the colour of whatever it sits on, so the gap blends into its parent.
 */
#include "frontend/components/TSpacerPanel.h"

#include "frontend/components/TPartPanel.h"

#include <QPainter>

QColor DiskMapPanelColour(const QWidget* widget) {
    if (const auto* block = dynamic_cast<const TPartPanel*>(widget))
        return block->Color();
    return widget->palette().color(widget->backgroundRole());
}

TSpacerPanel::TSpacerPanel(QWidget* owner) : QFrame(owner) {
    setFrameStyle(QFrame::NoFrame);
    resize(2, height());
}

void TSpacerPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Without a parent the strip falls back to its own background colour.
    const QWidget* from = parentWidget() ? parentWidget() : this;
    p.fillRect(rect(), DiskMapPanelColour(from));
}

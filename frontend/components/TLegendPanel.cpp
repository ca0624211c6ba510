/*
 * Paints a swatch from the outside in: two bevel rings, then the colour in what remains. A change
 * of colour only asks for a repaint.
 */
#include "frontend/components/TLegendPanel.h"

#include "frontend/components/DiskMapColours.h"

#include <QPainter>

TLegendPanel::TLegendPanel(QWidget* owner) : QFrame(owner), color_(diskmapcolour::kBtnFace) {
    setFrameStyle(QFrame::NoFrame);
}

void TLegendPanel::SetColor(const QColor& c) {
    color_ = c;
    update();
}

void TLegendPanel::paintEvent(QPaintEvent*) {
    using namespace diskmapcolour;
    QPainter p(this);
    // c spans [l, r] x [t, b], edges included.
    int l = 0, t = 0, r = width() - 1, b = height() - 1;
    // Each call draws one ring and moves the bounds in by a pixel, so the calls must run from
    // outer to inner.
    auto edges = [&](const QColor& bottomRight, const QColor& topLeft) {
        p.fillRect(QRect(l, b, r - l + 1, 1), bottomRight);
        p.fillRect(QRect(r, t, 1, b - t + 1), bottomRight);
        p.fillRect(QRect(l, t, r - l, 1), topLeft);
        p.fillRect(QRect(l, t, 1, b - t), topLeft);
        ++l, ++t, --r, --b;
    };
    edges(kBtnHighlight, kBtnShadow);
    edges(kBtnFace, kWindowFrame);
    // At a width of 4 the rings leave l = 2 and r = 1, so there is nothing to fill.
    if (r >= l && b >= t)
        p.fillRect(QRect(l, t, r - l + 1, b - t + 1), color_);
}

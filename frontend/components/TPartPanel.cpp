/*
 * Paints one partition block and reports selection and mouse actions through optional handlers.
 * Setters that affect the picture go through Repaint, in most cases after dropping an unchanged
 * value. Painting goes from back to front: coloured frame, used-space bar, outline, then the text
 * lines that fit. The bar's length comes from UsedSharePercent and the frame's colour from
 * FSTypeColour unless SetColor replaced it.
 */
#include "frontend/components/TPartPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Fills [left, right) x [top, bottom), as the disk map's arithmetic counts its edges.
void Fill(QPainter& p, int left, int top, int right, int bottom, const QColor& colour) {
    if (right > left && bottom > top)
        p.fillRect(QRect(left, top, right - left, bottom - top), colour);
}

// A band of the given thickness along the inside of [left, right) x [top, bottom).
void Outline(QPainter& p, int left, int top, int right, int bottom, int thickness,
             const QColor& colour) {
    // The bands overlap at the corners, which does no harm as they share one colour.
    Fill(p, left, top, right, top + thickness, colour);
    Fill(p, left, bottom - thickness, right, bottom, colour);
    Fill(p, left, top, left + thickness, bottom, colour);
    Fill(p, right - thickness, top, right, bottom, colour);
}

} // namespace

TPartPanel::TPartPanel(QWidget* owner) : QFrame(owner) {
    setFrameStyle(QFrame::NoFrame);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

TPartPanel::TPartPanel(QWidget* owner, std::int32_t diskIndex) : TPartPanel(owner) {
    DiskIndex = diskIndex;
}

bool TPartPanel::Can(int i) const {
    // An index out of range reads as false, and SetCan ignores it.
    return i >= 0 && i < kOperationCount && can_[static_cast<std::size_t>(i)];
}

void TPartPanel::SetCan(int i, bool flag) {
    if (i >= 0 && i < kOperationCount)
        can_[static_cast<std::size_t>(i)] = flag;
}

void TPartPanel::Repaint() {
    ++repaintRequests_;
    update();
}

void TPartPanel::SetText(QString& field, const QString& v) {
    if (field == v)
        return;
    field = v;
    Repaint();
}

void TPartPanel::SetUsedSize(std::int64_t v) {
    if (v == usedSize_)
        return;
    usedSize_ = v;
    Repaint();
}

void TPartPanel::SetFreeSize(std::int64_t v) {
    if (v == freeSize_)
        return;
    freeSize_ = v;
    Repaint();
}

void TPartPanel::SetFSType(TFSType v) {
    if (v == fsType_)
        return;
    fsType_ = v;
    // A new kind replaces a colour given by SetColor, so a custom colour has to be set after the
    // kind.
    color_ = FSTypeColour(v);
    Repaint();
}

void TPartPanel::SetColor(const QColor& c) {
    color_ = c;
    Repaint();
}

void TPartPanel::SetIsSelected(bool v) {
    if (v == isSelected_)
        return;
    isSelected_ = v;
    // The handler runs after the flag is set and before the repaint is requested, and only on
    // selecting.
    if (v && onSelect_)
        onSelect_(*this);
    Repaint();
}

void TPartPanel::mousePressEvent(QMouseEvent* event) {
    // A handler takes the place of the default handling, which would ignore the press and let Qt
    // pass it on to the parent. It runs for any mouse button.
    if (onMouseDown_)
        onMouseDown_(*this);
    else
        QFrame::mousePressEvent(event);
}

void TPartPanel::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // A click needs the left button released inside the block; dragging off before the release
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onClick_)
        onClick_(*this);
}

void TPartPanel::paintEvent(QPaintEvent*) {
    using namespace diskmapcolour;
    QPainter p(this);
    const int L = 0, T = 0, R = width(), B = height();
    // The inner area is inset by 3 pixels at the sides and 6 at the top and bottom; iw and ih are
    // its width and height.
    const int iL = L + 3, iT = T + 6, iR = R - 3, iB = B - 6;
    const int iw = R - L - 6;
    const int ih = B - T - 12;
    const int share = UsedSharePercent(usedSize_, freeSize_);
    // A block 106 wide with used 25 and free 75 has a share of 25 and a bar of 100 * 25 / 100 = 25
    // pixels.
    const int u = (width() - 6) * share / 100;

    // Free space has no bar, and a block up to 8 pixels wide has no room for one, so both are
    // filled whole.
    if (fsType_ == fsFree || iw <= 2) {
        Fill(p, L, T, R, B, color_);
    } else {
        // The four strips start at pixel 1 because the outline below covers pixel 0. For
        // fsExtended the middle stays unpainted, and the parent shows through as the background is
        // not filled.
        Fill(p, L + 1, T + 1, R, T + 6, color_);
        Fill(p, L + 1, T + 1, L + 4, B, color_);
        Fill(p, L + 1, B - 6, R, B, color_);
        Fill(p, R - 4, T + 1, R, B, color_);
        if (fsType_ != fsExtended) {
            Fill(p, iL, iT, iR, iB, Qt::white);
            if (u > 0)
                Fill(p, iL, iT, iL + u, iB, kUsed);
            // The pattern goes over both the used and the free part; SolidPattern stands for no
            // pattern here, since it would hide the bar.
            if (backgroundStyle_ != Qt::SolidPattern)
                p.fillRect(QRect(iL, iT, iR - iL, iB - iT), QBrush(kSilver, backgroundStyle_));
            Outline(p, iL, iT, iR, iB, 1, kSilver);
            // A one-pixel divider marks the end of the used part and must follow the pattern to
            // stay visible.
            if (u > 0)
                Fill(p, iL + u, iT, iL + u + 1, iB - 1, kSilver);
        }
    }
    if (isSelected_)
        Outline(p, L, T, R, B, 2, Qt::black);
    else
        Outline(p, L, T, R, B, 1, fsType_ == fsNone ? kGray : kSilver);
    if (fsType_ == fsExtended)
        return;

    QString line1, line2;
    if (fsType_ == fsFree) {
        line1 = typeString_;
        line2 = sizeString_;
    } else {
        line1 = driveString_ + "  " + labelString_;
        line2 = sizeString_ + "    " + typeString_;
    }
    const int m = iw < 20 ? 2 : 4;
    QFont font = this->font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(fsType_ == fsFree ? Qt::white : Qt::black);
    const int h1 = QFontMetrics(font).height();
    QFont plain = font;
    plain.setBold(false);
    const int h2 = QFontMetrics(plain).height();
    int y = 0;
    bool both = false;
    // Two lines of 15 in an inner height of 40 start at y = 5. With room for one line only, that
    // one is centred, and with less no text is drawn.
    if (h1 + h2 <= ih) {
        both = true;
        y = (ih - h1 - h2) / 2;
    } else if (h1 <= ih) {
        y = (ih - h1) / 2;
    } else {
        return;
    }
    auto draw = [&](int top, const QString& text) {
        // The oversized rectangle only sets the starting point, so the text is not cut at its
        // right or bottom edge.
        p.drawText(QRect(iL + m, iT + top, 10000, 1000), Qt::AlignLeft | Qt::AlignTop, text);
    };
    // A first line that is too wide falls back to the drive string, which is drawn whatever its
    // width.
    if (QFontMetrics(font).horizontalAdvance(line1) + m < iw)
        draw(y, line1);
    else
        draw(y, driveString_);
    p.setFont(plain);
    if (!both)
        return;
    const QFontMetrics pm(plain);
    if (pm.horizontalAdvance(line2) + m < iw)
        draw(y + h1, line2);
    else if (pm.horizontalAdvance(sizeString_) + m < iw)
        draw(y + h1, sizeString_);
}

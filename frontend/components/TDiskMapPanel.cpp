/*
 * Draws a disk's frame around an inner panel and manages four small triangle markers on its
 * border. The markers work in pairs by index, 0 with 1 and 2 with 3, each pair an upper and a
 * lower one sharing hint and visibility. The constructor builds the children, resizeEvent keeps
 * them in step with the frame, and the setters store a value and then update the children or ask
 * for a repaint.
 */
#include "frontend/components/TDiskMapPanel.h"

#include "frontend/components/DiskMapColours.h"

#include <QPainter>
#include <QPolygon>

TNubbin::TNubbin(QWidget* owner) : QFrame(owner) {
    setFrameStyle(QFrame::NoFrame);
    resize(7, 5);
}

void TNubbin::paintEvent(QPaintEvent*) {
    // A kind outside 0 to 3 draws nothing.
    if (Kind < 0 || Kind > 3)
        return;
    QPainter p(this);
    const QColor colour = Kind <= 1 ? diskmapcolour::kNavy : QColor(Qt::black);
    p.setPen(colour);
    p.setBrush(colour);
    const int w = width(), h = height();
    if (Kind == 0 || Kind == 2) {
        // A one-pixel bar lies on the outer edge with the triangle against it. At the default 7 by
        // 5 the bar is row 0 and the triangle runs from (0, 1) and (6, 1) to its tip at (3, 4).
        p.fillRect(QRect(0, 0, w, 1), colour);
        p.drawPolygon(QPolygon({QPoint(0, 1), QPoint(w - 1, 1), QPoint(w / 2, h - 1)}));
    } else {
        p.fillRect(QRect(0, h - 1, w, 1), colour);
        p.drawPolygon(QPolygon({QPoint(0, h - 2), QPoint(w - 1, h - 2), QPoint(w / 2, 0)}));
    }
}

TDiskMapPanel::TDiskMapPanel(QWidget* owner) : QFrame(owner), color_(diskmapcolour::kBtnFace) {
    setFrameStyle(QFrame::NoFrame);
    // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent does not
    // run before the children it uses exist.
    resize(width(), 64);
    inner_ = new QFrame(this);
    inner_->setObjectName("DiskMapClient");
    inner_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    inner_->setLineWidth(1);
    QPalette palette = inner_->palette();
    palette.setColor(QPalette::Window, diskmapcolour::kBtnFace);
    inner_->setPalette(palette);
    // A child widget does not fill its background by default, and the panel's own colour would
    // show through.
    inner_->setAutoFillBackground(true);
    inner_->setGeometry(borderWidth_, borderWidth_, std::max(0, width() - 2 * borderWidth_),
                        64 - 2 * borderWidth_);
    const int lowerTop = inner_->height() + borderWidth_ + 1;
    // The order matches the kinds 0 to 3. Only the x values last, since resizeEvent works out the
    // tops anew.
    const QPoint places[4] = {{1, 2}, {1, lowerTop}, {20, 2}, {20, lowerTop}};
    for (int k = 0; k < 4; ++k) {
        nubbins_[k] = new TNubbin(this);
        nubbins_[k]->Kind = k;
        nubbins_[k]->move(places[k]);
        // An explicit hide keeps the marker hidden when the panel is shown; otherwise it would
        // appear along with its parent.
        nubbins_[k]->hide();
    }
}

void TDiskMapPanel::SetPairHint(TNubbin* upper, TNubbin* lower, QString& stored,
                                const QString& hint) {
    if (hint == upper->toolTip())
        return;
    upper->setToolTip(hint);
    lower->setToolTip(hint);
    stored = hint;
}

void TDiskMapPanel::SetPairVisible(TNubbin* upper, TNubbin* lower, bool& stored, bool v) {
    // isVisibleTo asks whether the marker would show if its parent did, so the test also works
    // before the panel is on screen. The call is skipped only when both the widget and the stored
    // flag agree with v.
    if (upper->isVisibleTo(upper->parentWidget()) == v && stored == v)
        return;
    upper->setVisible(v);
    lower->setVisible(v);
    stored = v;
}

void TDiskMapPanel::SetCyl1024Hint(const QString& hint) {
    SetPairHint(nubbins_[2], nubbins_[3], cyl1024Hint_, hint);
}

void TDiskMapPanel::SetCyl1024Visible(bool v) {
    SetPairVisible(nubbins_[2], nubbins_[3], cyl1024Visible_, v);
}

void TDiskMapPanel::SetBoot64KHint(const QString& hint) {
    SetPairHint(nubbins_[0], nubbins_[1], boot64KHint_, hint);
}

void TDiskMapPanel::SetBoot64KVisible(bool v) {
    SetPairVisible(nubbins_[0], nubbins_[1], boot64KVisible_, v);
}

void TDiskMapPanel::SetIsSelected(bool v) {
    if (v == isSelected_)
        return;
    isSelected_ = v;
    // The handler runs on selecting, not on deselecting. The flag is already set by then, so
    // selecting the same panel again from the handler returns at once.
    if (v && onSelect_)
        onSelect_(*this);
    update();
}

void TDiskMapPanel::SetShowBorder(bool v) {
    if (v == showBorder_)
        return;
    showBorder_ = v;
    update();
}

void TDiskMapPanel::SetColor(const QColor& c) {
    color_ = c;
    update();
}

void TDiskMapPanel::resizeEvent(QResizeEvent*) {
    // The clamp keeps a frame narrower or lower than its two borders from giving a negative size.
    inner_->setGeometry(borderWidth_, borderWidth_, std::max(0, width() - 2 * borderWidth_),
                        std::max(0, height() - 2 * borderWidth_));
    for (int k = 0; k < 4; ++k) {
        const bool upper = k == 0 || k == 2;
        // At height 64 and border 7 the inner panel is 50 high, so 5-pixel markers sit at 2 above
        // it and 57 below it.
        const int top =
            upper ? borderWidth_ - nubbins_[k]->height() : inner_->height() + borderWidth_;
        nubbins_[k]->move(nubbins_[k]->x(), top);
    }
}

void TDiskMapPanel::paintEvent(QPaintEvent*) {
    using namespace diskmapcolour;
    QPainter p(this);
    p.fillRect(rect(), color_);
    if (!showBorder_)
        return;
    // c spans [l, r] x [t, b], edges included.
    int l = 0, t = 0, r = width() - 1, b = height() - 1;
    // Unselected, the outer ring takes the panel's own colour and disappears, so the bevel stays
    // in the same place either way.
    const QColor outer = isSelected_ ? QColor(Qt::black) : color_;
    p.fillRect(QRect(l, t, r - l + 1, 1), outer);
    p.fillRect(QRect(l, b, r - l + 1, 1), outer);
    p.fillRect(QRect(l, t, 1, b - t + 1), outer);
    p.fillRect(QRect(r, t, 1, b - t + 1), outer);
    ++l, ++t, --r, --b;
    p.fillRect(QRect(l, b, r - l + 1, 1), kBtnShadow);
    p.fillRect(QRect(r, t, 1, b - t + 1), kBtnShadow);
    // The highlight stops one pixel short of the right and bottom edges, leaving those corners to
    // the shadow drawn before it.
    p.fillRect(QRect(l, t, r - l, 1), kBtnHighlight);
    p.fillRect(QRect(l, t, 1, b - t), kBtnHighlight);
}

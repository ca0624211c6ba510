/*
 * Builds one disk's row from nested frames and places them at fixed pixel positions instead of
 * using a Qt layout. The constructor creates the parts once, and a resize only runs Relayout
 * again. Relayout works from the outside in, because the body, the frame and the inner parts each
 * take their width from the one around them.
 */
#include "frontend/diskmap/jtMap.h"

#include "frontend/components/TDiskMapPanel.h"

#include <QLabel>

jtMap::jtMap(QWidget* owner) : QFrame(owner) {
    setFrameStyle(QFrame::NoFrame);
    // The row is not shown yet, so Qt holds the resize event back and Relayout cannot run before
    // the parts exist.
    resize(width(), kHeight);
    margin_ = new QFrame(this);
    margin_->setObjectName("RightMargin");
    margin_->resize(2, kHeight);
    body_ = new QFrame(this);
    body_->setObjectName("Body");
    frame_ = new QFrame(body_);
    frame_->setObjectName("Frame");
    frame_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame_->setLineWidth(1);
    header_ = new QFrame(frame_);
    header_->setObjectName("Header");
    header_->setCursor(Qt::PointingHandCursor);
    icon_ = new QLabel(header_);
    icon_->setObjectName("Icon");
    icon_->setGeometry(6, 1, 16, 16);
    title_ = new QLabel(header_);
    title_->setObjectName("Title");
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    title_->move(28, 3);
    separator_ = new QFrame(frame_);
    separator_->setObjectName("Separator");
    separator_->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    diskMap_ = new TDiskMapPanel(frame_);
    diskMap_->setObjectName("DiskMap");
    diskMap_->SetChildCursor(Qt::PointingHandCursor);
    diskMap_->SetShowBorder(false);
    Relayout();
}

void jtMap::resizeEvent(QResizeEvent*) {
    Relayout();
}

void jtMap::Relayout() {
    const int marginWidth = margin_->width();
    margin_->setGeometry(width() - marginWidth, 0, marginWidth, height());
    body_->setGeometry(0, 0, std::max(0, width() - marginWidth), height());
    // 86 is the top edge 1, header 18, separator 2, blocks 64 and bottom edge 1.
    frame_->setGeometry(0, 0, body_->width(), 86);
    // The raised edge takes 2 off: a row 300 wide with a margin of 2 gives 296 here and a title
    // 268 wide.
    const int inner = std::max(0, frame_->width() - 2);
    header_->setGeometry(1, 1, inner, 18);
    title_->resize(std::max(0, inner - 28), 14);
    separator_->setGeometry(1, 19, inner, 2);
    diskMap_->setGeometry(1, 21, inner, 64);
}

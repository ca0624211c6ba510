/*
 * Holds what a disk map block shows, together with its selection state and its mouse handlers. The
 * text, size, kind, colour and selection setters request a repaint, and paintEvent then reads the
 * stored values. The other properties are only stored, and the handlers receive the block itself,
 * so one function can serve many blocks.
 */
#pragma once
// One block of the disk map: a partition coloured by its kind, with a used-space bar, a
// selection outline and up to two lines of text.

#include "frontend/components/DiskMapColours.h"

#include <QFrame>
#include <array>
#include <cstdint>
#include <functional>

class TPartPanel : public QFrame {
public:
    explicit TPartPanel(QWidget* owner);
    TPartPanel(QWidget* owner, std::int32_t diskIndex);

    Qt::BrushStyle BackgroundStyle() const { return backgroundStyle_; }
    // Only stores the style, so the pattern appears with the next paint.
    void SetBackgroundStyle(Qt::BrushStyle style) { backgroundStyle_ = style; }
    QString DriveString() const { return driveString_; }
    void SetDriveString(const QString& v) { SetText(driveString_, v); }
    QString SizeString() const { return sizeString_; }
    void SetSizeString(const QString& v) { SetText(sizeString_, v); }
    QString LabelString() const { return labelString_; }
    void SetLabelString(const QString& v) { SetText(labelString_, v); }
    QString TypeString() const { return typeString_; }
    void SetTypeString(const QString& v) { SetText(typeString_, v); }
    // Sizes in sectors: 64-bit so that disks above 1 TiB draw their bar right.
    std::int64_t UsedSize() const { return usedSize_; }
    void SetUsedSize(std::int64_t v);
    std::int64_t FreeSize() const { return freeSize_; }
    void SetFreeSize(std::int64_t v);
    TFSType FSType() const { return fsType_; }
    void SetFSType(TFSType v);
    QColor Color() const { return color_; }
    void SetColor(const QColor& c);
    bool IsSelected() const { return isSelected_; }
    void SetIsSelected(bool v);
    // Called when the block goes from unselected to selected, not on deselecting or on selecting
    // it twice.
    void SetOnSelect(std::function<void(TPartPanel&)> handler) { onSelect_ = std::move(handler); }
    void SetOnClick(std::function<void(TPartPanel&)> handler) { onClick_ = std::move(handler); }
    void SetOnMouseDown(std::function<void(TPartPanel&)> handler) {
        onMouseDown_ = std::move(handler);
    }
    QString Caption() const { return caption_; }
    // The painted text comes from the four other strings, not from the caption.
    void SetCaption(const QString& v) { caption_ = v; }
    int BorderWidth() const { return borderWidth_; }
    void SetBorderWidth(int v) { borderWidth_ = v; }
    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }

    // Stays -1 unless the second constructor or the holder of the block sets it.
    std::int32_t DiskIndex = -1;
    // Valid indexes for Can and SetCan run from 0 to 49.
    static constexpr int kOperationCount = 50;
    bool Can(int i) const;
    void SetCan(int i, bool flag);

    // How many times the block asked to be repainted (for the tests of the setters).
    int RepaintRequests() const { return repaintRequests_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Shared by the four text setters: an equal string changes nothing and requests no repaint.
    void SetText(QString& field, const QString& v);
    // Counts the request and calls update(), so Qt may merge several requests into one paint.
    void Repaint();

    Qt::BrushStyle backgroundStyle_ = Qt::SolidPattern;
    QString driveString_, sizeString_, labelString_, typeString_, caption_;
    std::int64_t usedSize_ = 0;
    // With nothing used and 100 free, a new block has a share of 0 and draws no bar.
    std::int64_t freeSize_ = 100;
    TFSType fsType_ = fsFree;
    // Has to match the starting kind, because SetFSType(fsFree) on a new block returns early and
    // would not set the colour. It does not depend on fsType_, so the order of the two members is
    // free.
    QColor color_ = FSTypeColour(fsFree);
    bool isSelected_ = false;
    int borderWidth_ = 0;
    int tag_ = 0;
    int repaintRequests_ = 0;
    // The empty braces start every flag as false.
    std::array<bool, kOperationCount> can_{};
    // Each handler may stay empty and is tested before it is called.
    std::function<void(TPartPanel&)> onSelect_;
    std::function<void(TPartPanel&)> onClick_;
    std::function<void(TPartPanel&)> onMouseDown_;
};

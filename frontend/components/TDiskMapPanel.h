#pragma once
// The frame holding the blocks of one disk, with two pairs of optional boundary markers.

#include <QFrame>
#include <functional>

// A small triangle marking a boundary: kinds 0 and 2 at the top edge pointing down, 1 and 3
// at the bottom edge pointing up; 0 and 1 navy, 2 and 3 black.
class TNubbin : public QFrame {
public:
    explicit TNubbin(QWidget* owner);

    int Kind = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TDiskMapPanel : public QFrame {
public:
    explicit TDiskMapPanel(QWidget* owner);

    // The panel the blocks of the disk go into.
    QFrame* Container() const { return inner_; }

    Qt::CursorShape ChildCursor() const { return childCursor_; }
    void SetChildCursor(Qt::CursorShape c) { childCursor_ = c; }
    QString Cyl1024Hint() const { return cyl1024Hint_; }
    void SetCyl1024Hint(const QString& hint);
    bool Cyl1024Visible() const { return cyl1024Visible_; }
    void SetCyl1024Visible(bool v);
    QString Boot64KHint() const { return boot64KHint_; }
    void SetBoot64KHint(const QString& hint);
    bool Boot64KVisible() const { return boot64KVisible_; }
    void SetBoot64KVisible(bool v);
    bool IsSelected() const { return isSelected_; }
    void SetIsSelected(bool v);
    void SetOnSelect(std::function<void(TDiskMapPanel&)> h) { onSelect_ = std::move(h); }
    bool ShowBorder() const { return showBorder_; }
    void SetShowBorder(bool v);
    QColor Color() const { return color_; }
    void SetColor(const QColor& c);
    int BorderWidth() const { return borderWidth_; }

    TNubbin* UpperBoot64K() const { return nubbins_[0]; }
    TNubbin* LowerBoot64K() const { return nubbins_[1]; }
    TNubbin* UpperCyl1024() const { return nubbins_[2]; }
    TNubbin* LowerCyl1024() const { return nubbins_[3]; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static void SetPairHint(TNubbin* upper, TNubbin* lower, QString& stored, const QString& hint);
    static void SetPairVisible(TNubbin* upper, TNubbin* lower, bool& stored, bool v);

    QFrame* inner_;
    TNubbin* nubbins_[4];
    Qt::CursorShape childCursor_ = Qt::ArrowCursor;
    QString cyl1024Hint_, boot64KHint_;
    bool cyl1024Visible_ = false;
    bool boot64KVisible_ = false;
    bool isSelected_ = false;
    bool showBorder_ = true;
    int borderWidth_ = 7;
    QColor color_;
    std::function<void(TDiskMapPanel&)> onSelect_;
};

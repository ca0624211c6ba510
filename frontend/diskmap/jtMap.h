#pragma once
// One disk's row of the disk map: a header with icon and title over the disk's blocks.

#include <QFrame>

class QLabel;
class TDiskMapPanel;

class jtMap : public QFrame {
public:
    explicit jtMap(QWidget* owner);

    static constexpr int kHeight = 100;

    QFrame* RightMargin() const { return margin_; }
    QFrame* Header() const { return header_; }
    QLabel* Icon() const { return icon_; }
    QLabel* Title() const { return title_; }
    TDiskMapPanel* DiskMap() const { return diskMap_; }
    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }
    // Lays the parts out again, e.g. after the right margin changed width.
    void Relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QFrame* margin_;
    QFrame* body_;
    QFrame* frame_;
    QFrame* header_;
    QLabel* icon_;
    QLabel* title_;
    QFrame* separator_;
    TDiskMapPanel* diskMap_;
    int tag_ = -1;
};

#pragma once
// The gap between two blocks of the disk map, painted in its parent's colour.

#include <QFrame>
#include <cstdint>

class TSpacerPanel : public QFrame {
public:
    explicit TSpacerPanel(QWidget* owner);

    int Tag() const { return tag_; }
    void SetTag(int v) { tag_ = v; }

    std::int32_t DiskIndex = -1;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int tag_ = 0;
};

// The colour a disk-map part stands in: a block's kind colour, else the widget's background.
QColor DiskMapPanelColour(const QWidget* widget);

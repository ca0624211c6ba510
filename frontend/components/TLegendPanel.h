#pragma once
// A colour swatch in a sunken two-pixel frame.

#include <QFrame>

class TLegendPanel : public QFrame {
public:
    explicit TLegendPanel(QWidget* owner);

    QColor Color() const { return color_; }
    void SetColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

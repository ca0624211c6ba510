#pragma once
// A panel with a title bar and a close button that hides it.

#include <QFrame>
#include <functional>

class QLabel;
class QToolButton;

// Where the close button and the end of the title go for a title bar width.
struct ClosePanelPlacement {
    int buttonLeft = 0;
    int labelWidth = 0;
};
ClosePanelPlacement PlaceCloseButton(int titleBarWidth, int labelLeft);

class TjtClosePanel : public QFrame {
public:
    explicit TjtClosePanel(QWidget* owner);

    QString Title() const { return title_; }
    void SetTitle(const QString& title);
    int MinWidth() const { return minWidth_; }
    void SetMinWidth(int v);
    int MinHeight() const { return minHeight_; }
    void SetMinHeight(int v);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    QColor TitleTextColor() const { return titleTextColor_; }
    void SetTitleTextColor(const QColor& color);
    // The form may replace the resize handler; the default one is ControlResize.
    void SetOnResize(std::function<void()> handler) { onResize_ = std::move(handler); }

    void ControlResize();
    void ControlClose() { ShowPanel(false); }
    void ShowPanel(bool visible) { setVisible(visible); }

    QToolButton* CloseButton() const { return btnClose_; }
    QLabel* TitleLabel() const { return lblTitle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_ = " ";
    int minWidth_ = 0;
    int minHeight_ = 0;
    QColor color_;
    QColor titleTextColor_;
    std::function<void()> onResize_;
    QFrame* pnlTitle_;
    QLabel* lblTitle_;
    QToolButton* btnClose_;
};

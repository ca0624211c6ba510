#pragma once
// The message form both programs show for the engine and for their own questions; the button
// set and the sizing come from UserMsgLayout. Each button closes the form with its tag.

#include "frontend/forms/TlngForm.h"
#include "frontend/forms/UserMsgLayout.h"

#include <QFontMetrics>
#include <vector>

class QLabel;
class QPushButton;
class QFrame;
class QPlainTextEdit;

// Measures with the form's font.
class FontTextMeasurer final : public TextMeasurer {
public:
    explicit FontTextMeasurer(const QFont& font) : metrics_(font) {}
    int TextWidth(const std::string& text) const override;
    int TextHeight(const std::string& text) const override;

private:
    QFontMetrics metrics_;
};

class UserMsgForm : public TlngForm {
public:
    UserMsgForm(QWidget* owner, UserMsgVariant variant, int parameter, const std::string& caption,
                std::uint32_t flags, const std::string& text);

    const UserMsgLayout& Layout() const { return layout_; }
    const UserMsgGeometry& Geometry() const { return geometry_; }
    // Visible buttons, left to right.
    int ButtonCount() const { return static_cast<int>(layout_.Buttons().size()); }
    QPushButton* Button(int index) const; // btn1 is 0
    QLabel* MessageLabel() const { return lblMsg_; }

    // Measures with measurer instead of the form's font (tests).
    void SetMeasurer(const TextMeasurer* measurer) { measurer_ = measurer; }

    void reject() override;

protected:
    void SetText(const std::string& text);
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    void ButtonClick(int index);

    UserMsgLayout layout_;
    std::string caption_;
    std::string text_;
    const TextMeasurer* measurer_ = nullptr;
    UserMsgGeometry geometry_;
    QFrame* pnlTop_;
    QFrame* pnlBottom_;
    QFrame* pnlLeft_;
    QFrame* pnlMsg_;
    QFrame* pnlRight_;
    QLabel* imgIcon_;
    QLabel* lblMsg_;
    std::vector<QPushButton*> buttons_;
};

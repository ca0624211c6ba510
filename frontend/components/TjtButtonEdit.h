#pragma once
// A one-line edit with a button inside at its right (the image file field is one): the button
// and F5 run OnBtnClick, or only beep when the edit is read-only; Enter beeps.

#include "frontend/components/ButtonEditRules.h"
#include "frontend/components/EmbeddedEdit.h"

#include <QPixmap>
#include <functional>

class QToolButton;

class TjtButtonEdit : public EmbeddedEdit {
public:
    explicit TjtButtonEdit(QWidget* owner);

    bool EditorEnabled() const { return editorEnabled_; }
    void SetEditorEnabled(bool v) { editorEnabled_ = v; }
    QString Value() const { return text(); }
    void SetValue(const QString& v) { setText(v); }
    void SetOnBtnClick(std::function<void(TjtButtonEdit&)> handler);
    QString BtnCaption() const;
    void SetBtnCaption(const QString& caption);
    QPixmap BtnGlyph() const;
    void SetBtnGlyph(const QPixmap& glyph);
    int BtnWidth() const;
    void SetBtnWidth(int width);
    // Glyph left of the caption or right of it.
    bool BtnGlyphLeft() const;
    void SetBtnGlyphLeft(bool left);

    QToolButton* Button() const { return button_; }
    void BtnClick();

protected:
    bool KeyDown(QKeyEvent* event) override;
    bool KeyPress(char c) override;

private:
    bool editorEnabled_ = true;
    ButtonEditRules rules_;
    std::function<void(TjtButtonEdit&)> onBtnClick_;
    QToolButton* button_;
    QString caption_;
    QPixmap glyph_;
    int width_ = 0;
    bool glyphLeft_ = true;
};

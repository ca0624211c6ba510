/*
 * Declares a spin edit that keeps no number of its own: limits, position, step and wrap are read
 * from and written to one rules member. The setters that may alter the displayed text pass the
 * rules' answer through Show, while wrap and increment go straight to the rules.
 */
#pragma once
// A numeric edit with up-down arrows at its right; the rules live in SpinEditRules.

#include "frontend/components/EmbeddedEdit.h"
#include "frontend/components/SpinEditRules.h"

class QToolButton;

class TjtSpinEdit : public EmbeddedEdit {
public:
    explicit TjtSpinEdit(QWidget* owner);

    bool EditorEnabled() const { return rules_.editorEnabled; }
    void SetEditorEnabled(bool v) { rules_.editorEnabled = v; }
    std::int16_t Max() { return rules_.Max(); }
    std::int16_t Min() { return rules_.Min(); }
    std::int16_t Position() { return rules_.Position(); }
    std::int32_t Increment() { return rules_.Increment(); }
    bool Wrap() const { return rules_.UpDown().wrap; }
    void SetMax(std::int16_t v);
    void SetMin(std::int16_t v);
    void SetPosition(std::int16_t v);
    void SetWrap(bool v) { rules_.SetWrap(v); }
    void SetIncrement(std::int32_t v) { rules_.SetIncrement(v); }
    void SetValue(long long v);

    const SpinEditRules& Rules() const { return rules_; }
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

protected:
    bool KeyDown(QKeyEvent* event) override;
    bool KeyPress(char c) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // An empty optional leaves the text, and with it the caret, untouched.
    void Show(const std::optional<std::string>& text);

    SpinEditRules rules_;
    // Qt's parent chain deletes both buttons; these pointers do not own them.
    QToolButton* up_;
    QToolButton* down_;
};

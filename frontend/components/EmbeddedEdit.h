#pragma once
// A one-line edit with a control embedded at its right (the button edit's button, the spin
// edit's up-down arrows): the shared size rules, the text kept left of the control, and keys
// split into a key-down step and a typed-character step as the derived edits need them.

#include <QLineEdit>

class EmbeddedEdit : public QLineEdit {
public:
    explicit EmbeddedEdit(QWidget* owner);

    // The least height the control snaps back to.
    int MinimumHeight() const;
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool v) { autoSelect_ = v; }

protected:
    // The embedded control (set once by the derived edit).
    void SetEmbedded(QWidget* control);
    QWidget* Embedded() const { return embedded_; }
    // Places the embedded control and the text rectangle for the current size.
    void PlaceEmbedded();

    // A key before its character: true when it was handled completely.
    virtual bool KeyDown(QKeyEvent* event);
    // A typed character (code page 1252): false drops it.
    virtual bool KeyPress(char c);

    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* embedded_ = nullptr;
    bool autoSelect_ = true;
};

#pragma once
// Help contexts: the number of the help topic that F1 opens from a control, a form or a menu
// item. A control without a number of its own takes its nearest parent's, up to its window.
//
// F1 goes where Windows sent it: on a highlighted menu item to that item's topic, in a dialog to
// the focused control's. A program window whose help command has F1 as its shortcut keeps F1 for
// that command; the shortcut is taken before any of this sees the key.

#include <QObject>
#include <functional>

class QWidget;

void SetHelpContext(QObject* object, int context);
// The object's own context; 0 when it has none.
int HelpContext(const QObject* object);
// The context F1 reaches from a widget: its own, else the nearest of its parents' within its
// window; 0 when none has one.
int HelpContextFrom(const QWidget* widget);

// Watches F1 in the windows that belong to one program window (its menus, its dialogs and the
// window itself) and hands the context F1 reaches to `show`; F1 that reaches no context does
// nothing. In a menu with no highlighted item, or on an item without a context, the menu's own
// and then the program window's context serve.
class HelpKey final : public QObject {
public:
    HelpKey(QWidget* owner, std::function<void(int)> show);

    // The context F1 in `receiver` reaches; 0 when none, or when `receiver` is not the owner's.
    int ContextAt(const QWidget* receiver) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* owner_;
    std::function<void(int)> show_;
};

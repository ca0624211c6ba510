/*
 * Plays scripted steps on windows as they appear. An application-wide event filter catches a
 * top-level window's show event, takes the block UiScript holds for its class and passes it to
 * RunSettled, which waits for the window to settle and calls Run for one step; Run carries it out
 * through Act and schedules the next. The window travels as a QPointer and the steps as copies
 * inside timer lambdas. A step that fails is recorded as a problem and the next one still runs.
 */
#include "platform/gui/WindowScript.h"

#include "platform/gui/FormRunner.h"
#include "platform/gui/UiScript.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <vector>

namespace platform::gui {
namespace {

// A tree's selection may reach its handler through a one-shot timer of the window: the next
// step waits until no such timer is pending (polled, for at most kSettleLimitMs).
constexpr int kSettlePollMs = 50;
// Counted in nominal poll intervals, so 10000 / 50 = 200 polls; after that the step runs anyway.
constexpr int kSettleLimitMs = 10000;
// No tree walk goes on for ever, whatever a window holds.
constexpr int kMaxVisited = 100000;

// Case-sensitive; "Sem*" matches "Semanal", and "*" alone matches any caption.
bool Matches(const QString& text, const QString& pattern) {
    if (pattern.endsWith('*'))
        return text.startsWith(pattern.left(pattern.size() - 1));
    return text == pattern;
}

// Depth-first with an explicit stack. Siblings are pushed last to first so that they pop in
// display order: for A (children A1, A2) and B the visits are A, A1, A2, B, and the topmost match
// wins. Null when nothing matches within kMaxVisited nodes.
QTreeWidgetItem* FindAnywhere(QTreeWidget& tree, const QString& pattern) {
    std::vector<QTreeWidgetItem*> pending;
    for (int i = tree.topLevelItemCount() - 1; i >= 0; --i)
        pending.push_back(tree.topLevelItem(i));
    for (int visited = 0; !pending.empty() && visited < kMaxVisited; ++visited) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        if (Matches(item->text(0), pattern))
            return item;
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }
    return nullptr;
}

// The node a path of captions names: the first from anywhere, each next among the children of
// the one before, which is expanded first so that it lists them.
QTreeWidgetItem* FindNode(QTreeWidget& tree, const std::string& path, std::string* missing) {
    const QStringList parts = QString::fromStdString(path).split(" > ");
    QTreeWidgetItem* item = nullptr;
    for (const QString& part : parts) {
        QTreeWidgetItem* next = nullptr;
        if (item == nullptr) {
            next = FindAnywhere(tree, part);
        } else {
            item->setExpanded(true);
            // Lets events posted by the expansion run, so children added that way are there for
            // the search below.
            QApplication::processEvents();
            for (int i = 0; i < item->childCount() && next == nullptr; ++i)
                if (Matches(item->child(i)->text(0), part))
                    next = item->child(i);
        }
        if (next == nullptr) {
            *missing = part.toStdString();
            return nullptr;
        }
        item = next;
    }
    return item;
}

// findChild searches descendants only, so the window is tested separately; a step can then name
// the window itself.
template <typename T> T* Named(QWidget& window, const std::string& name) {
    if (window.objectName().toStdString() == name)
        if (auto* self = qobject_cast<T*>(&window))
            return self;
    return window.findChild<T*>(QString::fromStdString(name));
}

// Carries out one action; false with *problem when it could not be done.
bool Act(QWidget& window, const std::string& windowClass, const WindowAction& a,
         std::string* problem) {
    UiScript* script = UiScript::FromEnvironment();
    if (a.verb == "state") {
        QWidget* modal = QApplication::activeModalWidget();
        script->Record("state " + windowClass + " enabled=" + (window.isEnabled() ? "1" : "0") +
                       " modal=" + (modal != nullptr ? WindowClassName(*modal) : "none"));
        return true;
    }
    // Written before the step is done, so whatever the step itself causes to be recorded follows
    // its line.
    script->Record("window " + windowClass + " " + a.verb + (a.name.empty() ? "" : " " + a.name) +
                   (a.value.empty() ? "" : " " + a.value));
    if (a.verb == "shot") {
        if (window.grab().save(QString::fromStdString(a.value), "PNG"))
            return true;
        *problem = "cannot save " + a.value;
        return false;
    }
    if (a.verb == "close") {
        window.close();
        return true;
    }
    if (a.verb == "select") {
        auto* tree = Named<QTreeWidget>(window, a.name);
        if (tree == nullptr) {
            *problem = "no tree " + a.name;
            return false;
        }
        std::string missing;
        QTreeWidgetItem* node = FindNode(*tree, a.value, &missing);
        if (node == nullptr) {
            *problem = "no node " + missing;
            return false;
        }
        tree->setCurrentItem(node);
        tree->scrollToItem(node);
        return true;
    }
    if (a.verb == "focus") {
        auto* widget = Named<QWidget>(window, a.name);
        if (widget == nullptr) {
            *problem = "no " + a.name;
            return false;
        }
        window.activateWindow();
        widget->setFocus(Qt::OtherFocusReason);
        return true;
    }
    if (a.verb == "set") {
        auto* field = Named<QWidget>(window, a.name);
        if (field == nullptr || !SetFormField(field, a.value)) {
            *problem = "cannot set " + a.name + " to " + a.value;
            return false;
        }
        return true;
    }
    // press: a button, else an action of the window's menus.
    auto blocked = [&](const QWidget& widget) {
        if (!BlockedByModal(widget))
            return false;
        *problem = "cannot press " + a.name + ": blocked by " +
                   WindowClassName(*QApplication::activeModalWidget());
        return true;
    };
    // A button wins over an action of the same name. click() returns only when its handlers do, so
    // a handler that runs a modal dialog holds back this window's next step until the dialog ends.
    if (auto* button = Named<QAbstractButton>(window, a.name)) {
        if (!button->isVisible() || !button->isEnabled()) {
            *problem = "cannot press " + a.name + (button->isVisible() ? ": disabled" : ": hidden");
            return false;
        }
        if (blocked(*button))
            return false;
        button->click();
        return true;
    }
    // An action is not a widget, so the window's enabled state and modal blocking are tested in
    // its place.
    if (auto* action = window.findChild<QAction*>(QString::fromStdString(a.name))) {
        if (!action->isEnabled() || !window.isEnabled()) {
            *problem = "cannot press " + a.name + ": disabled";
            return false;
        }
        if (blocked(window))
            return false;
        action->trigger();
        return true;
    }
    *problem = "no " + a.name;
    return false;
}

// Repeating timers don't count, since one that runs all the time would hold every step to the
// limit. The polls below belong to qApp, not to the window, so they are not found here either.
bool TimerPending(const QWidget& window) {
    for (const QTimer* timer : window.findChildren<QTimer*>())
        if (timer->isSingleShot() && timer->isActive())
            return true;
    return false;
}

void Run(QPointer<QWidget> window, std::string windowClass, std::vector<WindowAction> actions,
         std::size_t next);

// Runs step `next` once the window's one-shot timers have fired, and after a focus step once
// the window is the active one (focus means nothing before).
void RunSettled(QPointer<QWidget> window, std::string windowClass,
                std::vector<WindowAction> actions, std::size_t next, int waited) {
    // At next = 0 no step came before; otherwise next - 1 is a valid index even when next equals
    // the number of actions.
    const bool focused = next > 0 && actions[next - 1].verb == "focus";
    if (!window.isNull() && waited < kSettleLimitMs &&
        (TimerPending(*window) || (focused && !window->isActiveWindow()))) {
        QTimer::singleShot(kSettlePollMs, qApp, [=] {
            if (focused && !window.isNull() && !window->isActiveWindow())
                window->activateWindow();
            RunSettled(window, windowClass, actions, next, waited + kSettlePollMs);
        });
        return;
    }
    Run(window, windowClass, actions, next);
}

void Run(QPointer<QWidget> window, std::string windowClass, std::vector<WindowAction> actions,
         std::size_t next) {
    if (next >= actions.size())
        return;
    UiScript* script = UiScript::FromEnvironment();
    // The timers are bound to qApp rather than to the window, so they still fire after it is
    // deleted and its loss can be recorded.
    if (window.isNull()) {
        script->Record("problem " + windowClass + " gone before " + actions[next].verb);
        return;
    }
    std::string problem;
    if (!Act(*window, windowClass, actions[next], &problem))
        script->Record("problem " + windowClass + " " + problem);
    // A selection gets 50 ms before the first look at the timers, so one started slightly later is
    // still noticed; other steps go on at the next turn of the event loop.
    const int delay = actions[next].verb == "select" ? kSettlePollMs : 0;
    QTimer::singleShot(delay, qApp, [window, windowClass, actions, next] {
        RunSettled(window, windowClass, actions, next + 1, 0);
    });
}

class WindowWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    // Returns false throughout, so the show event still reaches the window. Child widgets get Show
    // too and are passed over by isWindow(); a window shown again asks NextWindow again.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        UiScript* script = UiScript::FromEnvironment();
        if (!window->isWindow() || script == nullptr)
            return false;
        const std::string name = WindowClassName(*window);
        auto actions = script->NextWindow(name);
        if (!actions)
            return false;
        script->Record("window " + name + " shown");
        QPointer<QWidget> guarded(window);
        // Deferred to the event loop, so the first step doesn't run inside the window's own show
        // handling.
        QTimer::singleShot(0, qApp, [guarded, name, actions = std::move(*actions)] {
            RunSettled(guarded, name, actions, 0, 0);
        });
        return false;
    }
};

} // namespace

// The static pointer makes a second call do nothing, so the filter is installed once; qApp owns
// it.
void StartWindowScript() {
    static WindowWatcher* watcher = nullptr;
    if (watcher != nullptr || qApp == nullptr || UiScript::FromEnvironment() == nullptr)
        return;
    watcher = new WindowWatcher(qApp);
    qApp->installEventFilter(watcher);
}

std::string WindowClassName(const QWidget& window) {
    std::string name = window.metaObject()->className();
    // A class without its own meta-object reports its nearest Qt base, such as QMainWindow; the
    // leading Q is taken as the sign of that.
    if (name.rfind("Q", 0) == 0 && !window.objectName().isEmpty())
        return window.objectName().toStdString();
    return name;
}

bool BlockedByModal(const QWidget& widget) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr)
        return false;
    // A window takes input if it is the modal one or descends from it. With dialog D modal over
    // main window M, a widget in M walks M, then null, and is blocked; one in a window whose
    // parent is D reaches D and is not.
    for (const QWidget* w = widget.window(); w != nullptr; w = w->parentWidget())
        if (w == modal)
            return false;
    return true;
}

} // namespace platform::gui

// The main window's commands: actions, menus, tool buttons, their enabling, and the general
// commands.

#include "engine/support/FileSysExtender.h"
#include "explorer/main/ExplorerPictures.h"
#include "explorer/main/OptionsLogic.h"
#include "explorer/main/TMainForm.h"
#include "explorer/main/TOptionsDlg.h"
#include "explorer/main/WindowMessage.h"
#include "explorer/nodes/HostNodes.h"
#include "explorer/nodes/ImageNodes.h"
#include "frontend/forms/HelpContext.h"
#include "frontend/forms/TWaitCursor.h"
#include "frontend/forms/TfrmAbout.h"
#include "platform/Cp1252.h"
#include "platform/Shell.h"
#include "platform/gui/FileDialogs.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/NumberLocale.h"
#include "platform/gui/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <set>
#include <strings.h>
#include <thread>
#include <utility>

namespace {

// Builds the menus, the pop-up menu and the tool buttons from tables, decides what is enabled or
// shown, and carries out the commands. BuildCommands registers what it makes by name, and the
// later methods reach it through Item and Button, so it has to run before them. UpdateCommands and
// PopupMenu1Popup gather the window's state with Context and leave the decisions to the rules in
// CommandRules.h. Copy, paste and drop share ClipItems, SourceItem and TargetItem, which are plain
// pointers to tree or list objects; PruneClipItems and DeleteNodeObject keep them from outliving
// those objects.
struct ActionDef {
    const char* name;
    const char* caption;
    const char* shortcut;
    const char* hint;
};

// The actions: caption, shortcut and hint ("short|long").
constexpr ActionDef kActions[] = {
    {"CopyToImg", "&Copiar en la imagen...", "Ctrl+Alt+C",
     "Copiar en la imagen|Copia/adjunta particiones a un archivo de imagen."},
    {"Restore", "&Restaurar...", "Ctrl+R",
     "Restaurar archivos|Restaura archivos seleccionados desde una imagen."},
    {"Properties", "Pr&opiedades", "",
     "Propiedades|Propiedades de la imagen o partición seleccionada."},
    {"Copy", "&Copiar", "Ctrl+C", "Copiar|Copia elementos seleccionados al portapapeles."},
    {"Paste", "&Pegar", "Ctrl+V", "Pegar|Pega los elementos copiados en el destino seleccionado."},
    {"DeleteImg", "&Borrar la imagen", "Del",
     "Borrar imagen|Borra archivo de imagen seleccionado."},
    {"VerifyImg", "&Verificar imagen...", "Ctrl+Alt+V",
     "Verificar imagen|Verifica que la imagen seleccionada sea válida."},
    {"Refresh", "Actualizar", "F5", "Actualizar|Actualiza el contenido de la ventana principal."},
    {"Help", "Contenido", "F1", "Contenido de la ayuda|Muestra el archivo de ayuda."},
    {"UpOneLevel", "Arriba", "",
     "Un nivel hacia arriba|Cambia la selección actual de árbol por su árbol principal."},
    {"SelectAll", "&Seleccionar todo", "Ctrl+A",
     "Seleccionar todo|Selecciona todos los elementos de la lista."},
    {"AddEntry", "&Agregar entrada...", "",
     "Agregar entrada|Agrega una imagen a la lista de Imágenes recientes."},
    {"RemoveEntry", "&Eliminar entrada", "",
     "Eliminar entrada|Elimina el archivo de imagen seleccionado de la lista de Imágenes "
     "recientes."},
    {"ClearList", "&Despejar lista de imágenes recientes", "",
     "Despejar|Despeja todos los archivos de imagen de la lista de Imágenes recientes."},
    {"ViewPrtFile", "Ver &archivo...", "", ""},
};

// A name that is not in the table gives the first entry, so the reference is valid for whatever is
// passed.
const ActionDef& Action(const std::string& name) {
    for (const ActionDef& a : kActions)
        if (name == a.name)
            return a;
    return kActions[0];
}

// The picture of each action that has one (ExplorerPictures.h).
constexpr std::pair<const char*, int> kActionPictures[] = {
    {"CopyToImg", 0}, {"Restore", 1},    {"Properties", 2}, {"Copy", 3},
    {"Paste", 4},     {"DeleteImg", 5},  {"VerifyImg", 10}, {"Refresh", 6},
    {"Help", 7},      {"UpOneLevel", 8}, {"AddEntry", 9},   {"ViewPrtFile", 11},
};

// -1: the action has none.
int ActionPicture(const std::string& action) {
    for (const auto& [name, picture] : kActionPictures)
        if (action == name)
            return picture;
    return -1;
}

// An action without a picture, such as "SelectAll", gets an empty icon.
QIcon ActionIcon(const std::string& action) {
    const int picture = ActionPicture(action);
    return picture < 0 ? QIcon() : QIcon(ExplorerPicture(picture));
}

// A menu item: its name, the action it takes its texts from (empty: its own), its own caption
// and hint, and whether it takes the action's shortcut.
struct ItemDef {
    const char* name;
    const char* action;
    const char* caption;
    const char* hint;
};

// "Copiar|Copia elementos..." gives the tool tip "Copiar" and the rest as status text. A hint
// without a bar serves as both.
void SetHint(QAction* item, const std::string& hint) {
    const std::size_t bar = hint.find('|');
    item->setToolTip(QString::fromUtf8(hint.substr(0, bar)));
    item->setStatusTip(QString::fromUtf8(bar == std::string::npos ? hint : hint.substr(bar + 1)));
}

// The help contexts of the menu items.
constexpr int kHelpContents = 15;
// Opened by miContactInfoClick alone; no entry of the table below uses it.
constexpr int kHelpContactInfo = 22;

// The help context of each menu item and control that has one; the window's own is 1.
constexpr std::pair<const char*, int> kHelpContexts[] = {
    {"AboutMnuItm", 1},        {"CopyToImgMnuItm", 2},  {"CopyToImgMnuItm1", 2},
    {"DeleteImgMnuItm", 3},    {"DeleteImg2MnuItm", 3}, {"VerifyImgMnuItm", 4},
    {"VerifyImg2MnuItm", 4},   {"RestoreMnuItm", 5},    {"Restore2MnuItm", 5},
    {"PropMnuItm", 6},         {"Prop2MnuItm", 6},      {"ExitMnuItm", 7},
    {"CopyMnuItm", 8},         {"PasteMnuItm", 8},      {"SelectAllMnuItm", 9},
    {"SelectAll2MnuItm", 9},   {"ToolbarMnuItm", 10},   {"TextLabelsMnuItm", 10},
    {"StatusBarMnuItm", 10},   {"AddEntryMnuItem", 11}, {"AddEntryMnuItm", 11},
    {"RemoveEntryMnuItm", 12}, {"RemoveMnuItm", 12},    {"ClearRecentMnuItm", 13},
    {"ClearListMnuItm", 13},   {"OptionsMnuItm", 14},   {"ContentsMnuItm", kHelpContents},
    {"ExploreTree", 16},       {"RefreshMnuItm", 20},   {"TopPnl", 35},
    {"StatusBar", 37},         {"ContentsList", 39},    {"RecentImgsTree", 40},
};

} // namespace

// Gives null for an unknown name. SetHelpContexts counts on that to tell menu items from widgets,
// while most other callers use the result at once and need the name to exist.
QAction* TMainForm::Item(const std::string& name) const {
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

QToolButton* TMainForm::Button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

// Fills the menu bar, PopupMenu1 and ToolBar, in the order the user sees. An action named in an
// item or button must have an entry in handlers, because handlers.at throws for a missing one.
// ToolBar must already exist. A second call would add everything again.
void TMainForm::BuildCommands() {
    // Each action's handler; a shortcut acts only while its main-menu item is enabled.
    const std::map<std::string, std::function<void()>> handlers = {
        {"CopyToImg", [this] { CopyToImgMnuItmClick(); }},
        {"Restore",
         [this] {
             // The main menu, the pop-up menu and the tool button share this handler.
             // UpdateCommands enables and disables the first and the last but not the pop-up item,
             // so the rule is tested again here. PasteExecute calls RestoreExecute directly and so
             // does not pass this test.
             if (CanRestore(Context()))
                 RestoreExecute();
         }},
        {"Properties", [this] { PropertiesExecute(); }},
        {"Copy", [this] { CopyExecute(); }},
        {"Paste", [this] { PasteExecute(); }},
        {"DeleteImg", [this] { DeleteImgExecute(); }},
        {"VerifyImg", [this] { VerifyImgExecute(); }},
        {"Refresh", [this] { RefreshExecute(); }},
        {"Help", [this] { HelpExecute(); }},
        {"UpOneLevel", [this] { UpOneLevelExecute(); }},
        {"SelectAll", [this] { SelectAllExecute(); }},
        {"AddEntry", [this] { AddEntryExecute(); }},
        {"RemoveEntry", [this] { RemoveEntryExecute(); }},
        {"ClearList", [this] { ClearListExecute(); }},
        {"ViewPrtFile", [this] { ViewPrtFileExecute(); }},
    };
    // Creates an item, appends it to the menu and registers it in items_. With an action named, a
    // null or empty caption or hint is taken from the action, along with its handler and icon.
    // Without one, the item does nothing until the caller connects it.
    auto make = [&](QMenu* menu, const ItemDef& def, bool withShortcut) {
        auto* item = new QAction(this);
        item->setObjectName(def.name);
        std::string caption = def.caption != nullptr ? def.caption : "";
        std::string hint = def.hint != nullptr ? def.hint : "";
        if (def.action != nullptr) {
            const ActionDef& a = Action(def.action);
            if (caption.empty())
                caption = a.caption;
            if (hint.empty())
                hint = a.hint;
            // Main-menu items ask for the shortcut and their pop-up twins do not: Qt treats one
            // key sequence on two active actions as ambiguous and triggers neither.
            if (withShortcut && *a.shortcut != '\0')
                item->setShortcut(QKeySequence(QString::fromUtf8(a.shortcut)));
            // The handler is copied into the lambda because the map is local and gone by the time
            // the item is clicked.
            const auto handler = handlers.at(def.action);
            connect(item, &QAction::triggered, this, [handler] { handler(); });
            item->setIcon(ActionIcon(def.action));
        }
        item->setText(QString::fromUtf8(caption));
        SetHint(item, hint);
        menu->addAction(item);
        items_[def.name] = item;
        return item;
    };
    // Separators are registered as well, since PopupMenu1Popup shows and hides those of the pop-up
    // menu by name.
    auto separator = [&](QMenu* menu, const char* name) {
        QAction* item = menu->addSeparator();
        item->setObjectName(name);
        items_[name] = item;
    };
    // For items with a handler of their own. The definition must name no action, or a click would
    // run that action's handler as well.
    auto plain = [&](QMenu* menu, const ItemDef& def, const std::function<void()>& handler) {
        QAction* item = make(menu, def, false);
        connect(item, &QAction::triggered, this, handler);
        return item;
    };

    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu("Ar&chivo");
    // Built without an action name so that no shared handler is attached: the click below tests
    // CanCopyToImage first, which the "CopyToImg" handler does not. Texts, icon and shortcut are
    // therefore set by hand.
    QAction* copyToImg = make(file, {"CopyToImgMnuItm", nullptr, "", ""}, false);
    copyToImg->setText(QString::fromUtf8(Action("CopyToImg").caption));
    SetHint(copyToImg, Action("CopyToImg").hint);
    copyToImg->setIcon(ActionIcon("CopyToImg"));
    copyToImg->setShortcut(QKeySequence("Ctrl+Alt+C"));
    connect(copyToImg, &QAction::triggered, this, [this] {
        if (CanCopyToImage(Context()))
            CopyToImgMnuItmClick();
    });
    make(file, {"DeleteImgMnuItm", "DeleteImg", nullptr, nullptr}, true);
    make(file, {"VerifyImgMnuItm", "VerifyImg", nullptr, nullptr}, true);
    make(file, {"RestoreMnuItm", "Restore", nullptr, nullptr}, true);
    make(file, {"miViewFile1", "ViewPrtFile", nullptr, nullptr}, true);
    make(file, {"PropMnuItm", "Properties", nullptr, nullptr}, true);
    separator(file, "N1");
    plain(file, {"ExitMnuItm", nullptr, "Sa&lir", "Salir|Sale de la aplicación."},
          [this] { close(); });

    QMenu* edit = bar->addMenu("&Editar");
    make(edit, {"CopyMnuItm", "Copy", nullptr, nullptr}, true);
    make(edit, {"PasteMnuItm", "Paste", nullptr, nullptr}, true);
    separator(edit, "N2");
    make(edit, {"SelectAllMnuItm", "SelectAll", nullptr, nullptr}, true);

    QMenu* view = bar->addMenu("&Ver");
    for (const ItemDef& def :
         {ItemDef{"ToolbarMnuItm", nullptr, "&Barra de herramientas",
                  "Mostrar barra de herramientas|Muestra/oculta la barra de herramientas."},
          ItemDef{"TextLabelsMnuItm", nullptr, "Rótulos de t&exto",
                  "Rótulos de texto|Muestra/oculta los rótulos de texto en la barra de "
                  "herramientas."},
          ItemDef{"StatusBarMnuItm", nullptr, "B&arra de estado",
                  "Mostrar barra de estado|Muestra/oculta la barra de estado."}}) {
        QAction* item = make(view, def, false);
        item->setCheckable(true);
        item->setChecked(true);
    }
    // Connected to triggered rather than toggled, so setting the check mark from code, as just
    // above, does not run the handlers.
    connect(Item("ToolbarMnuItm"), &QAction::triggered, this, [this] { ToolbarMnuItmClick(); });
    connect(Item("TextLabelsMnuItm"), &QAction::triggered, this,
            [this] { TextLabelsMnuItmClick(); });
    connect(Item("StatusBarMnuItm"), &QAction::triggered, this, [this] { StatusBarMnuItmClick(); });
    separator(view, "N3");
    make(view, {"RefreshMnuItm", "Refresh", nullptr, nullptr}, true);

    QMenu* recent = bar->addMenu("&Reciente");
    make(recent, {"AddEntryMnuItem", "AddEntry", nullptr, nullptr}, true);
    // Disabled until UpdateCommands first evaluates the rules; the same goes for the next item.
    make(recent, {"RemoveEntryMnuItm", "RemoveEntry", nullptr, nullptr}, true)->setEnabled(false);
    make(recent, {"ClearRecentMnuItm", "ClearList", nullptr, nullptr}, true)->setEnabled(false);

    QMenu* tools = bar->addMenu("&Herramientas");
    plain(tools, {"OptionsMnuItm", nullptr, "&Opciones...", "Opciones|Edita opciones de programa."},
          [this] { OptionsMnuItmClick(); });

    QMenu* help = bar->addMenu("A&yuda");
    make(help, {"ContentsMnuItm", "Help", nullptr, nullptr}, true);
    QMenu* support = help->addMenu("Asistencia &técnica");
    support->setObjectName("TechnicalSupport1");
    plain(support, {"miContactInfo", nullptr, "&Información de contacto", ""},
          [this] { miContactInfoClick(); });
    plain(support, {"miSupportWeb", nullptr, "&Sitio Web de soporte", ""},
          [this] { miSupportWebClick(); });
    separator(help, "N4");
    plain(help,
          {"AboutMnuItm", nullptr, "&Acerca de...", "Acerca de|Muestra información acerca de %s."},
          [this] { AboutMnuItmClick(); });

    // The pop-up items are separate QAction objects with names of their own, because visibility
    // here and enabling in the main menu are managed independently.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    plain(PopupMenu1,
          {"CopyToImgMnuItm1", nullptr, Action("CopyToImg").caption, Action("CopyToImg").hint},
          [this] { CopyToImgMnuItmClick(); })
        ->setIcon(ActionIcon("CopyToImg"));
    make(PopupMenu1, {"DeleteImg2MnuItm", "DeleteImg", nullptr, nullptr}, false);
    make(PopupMenu1, {"VerifyImg2MnuItm", "VerifyImg", nullptr, nullptr}, false);
    // The visibility set at start matters: PopupMenu1Popup hands the present states to PlanPopup,
    // which may keep them.
    make(PopupMenu1, {"Restore2MnuItm", "Restore", nullptr, nullptr}, false)->setVisible(false);
    make(PopupMenu1, {"miViewFile2", "ViewPrtFile", nullptr, nullptr}, false)->setVisible(false);
    make(PopupMenu1, {"Prop2MnuItm", "Properties", nullptr, nullptr}, false);
    separator(PopupMenu1, "PopupMenuSep1");
    Item("PopupMenuSep1")->setVisible(false);
    make(PopupMenu1, {"AddEntryMnuItm", "AddEntry", nullptr, nullptr}, false);
    make(PopupMenu1, {"RemoveMnuItm", "RemoveEntry", nullptr, nullptr}, false);
    make(PopupMenu1, {"ClearListMnuItm", "ClearList", nullptr, nullptr}, false);
    separator(PopupMenu1, "PopupMenuSep2");
    Item("PopupMenuSep2")->setVisible(false);
    make(PopupMenu1, {"SelectAll2MnuItm", "SelectAll", nullptr, nullptr}, false)->setVisible(false);

    // The tool buttons: caption, the action whose hint and handler they take.
    struct ButtonDef {
        const char* name;
        const char* caption;
        const char* action;
    };
    // An entry with a null name stands for a separator.
    const ButtonDef buttons[] = {
        {"UpLevelToolBtn", "Arriba", "UpOneLevel"},
        {"RefreshToolBtn", "Actualizar", "Refresh"},
        {nullptr, nullptr, nullptr},
        {"RestoreToolBtn", "Restaurar", "Restore"},
        {"AddEntryToolBtn", "Agregar entrada", "AddEntry"},
        {nullptr, nullptr, nullptr},
        {"PropToolBtn", "Propiedades", "Properties"},
        {"HelpToolBtn", "Ayuda", "Help"},
    };
    for (const ButtonDef& def : buttons) {
        if (def.name == nullptr) {
            ToolBar->addSeparator();
            continue;
        }
        auto* button = new QToolButton(ToolBar);
        button->setObjectName(def.name);
        button->setText(QString::fromUtf8(def.caption));
        button->setAutoRaise(true);
        button->setIcon(ExplorerToolIcon(ActionPicture(def.action)));
        button->setIconSize(QSize(16, 16));
        const std::string hint = Action(def.action).hint;
        button->setToolTip(QString::fromUtf8(hint.substr(0, hint.find('|'))));
        // If a hint had no bar, find would give npos and npos + 1 wraps to 0, so the whole hint
        // would become the status text.
        button->setStatusTip(QString::fromUtf8(hint.substr(hint.find('|') + 1)));
        const auto handler = handlers.at(def.action);
        connect(button, &QToolButton::clicked, this, [handler] { handler(); });
        ToolBar->addWidget(button);
        buttons_[def.name] = button;
    }
    ArrangeToolbar();
}

bool TMainForm::ListHasFocus() const {
    return ContentsList->hasFocus();
}

int TMainForm::SelectedCount() const {
    return static_cast<int>(ContentsList->selectedItems().size());
}

// Takes a fresh snapshot on each call. It reads through CurrentItem, which must therefore be null
// or point to a living object; without one, kind is -1 and viewKind 0.
CommandContext TMainForm::Context() const {
    CommandContext c;
    c.kind = CurrentItem != nullptr ? CurrentItem->kind : -1;
    c.listFocused = ListHasFocus();
    c.selectedCount = SelectedCount();
    c.recentPage = RecentPageActive();
    c.viewKind = CurrentItem != nullptr ? GetViewKind(CurrentItem->kind, CurrentItem->path) : 0;
    return c;
}

// Drops copied items whose objects are gone. An item stays if its address is found among the
// objects of the two trees or if IsLivePartitionFile accepts it, which covers files that have no
// tree node. Call it before reading through ClipItems whenever the trees may have changed.
void TMainForm::PruneClipItems() {
    std::set<const KovaItem*> alive;
    std::function<void(QTreeWidgetItem*, int)> collect = [&](QTreeWidgetItem* node, int depth) {
        // Bounds the recursion. Top-level nodes have depth 0, so levels 0 to 64 are visited, and
        // an object further down would not count as alive.
        if (depth > 64)
            return;
        alive.insert(NodeObject(node));
        for (int i = 0; i < node->childCount(); ++i)
            collect(node->child(i), depth + 1);
    };
    for (QTreeWidget* tree : {ExploreTree, RecentImgsTree})
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            collect(tree->topLevelItem(i), 0);
    std::erase_if(ClipItems, [&](KovaItem* item) {
        return alive.count(item) == 0 && !IsLivePartitionFile(item);
    });
}

// The way to delete an object that the window may still point to: it is taken out of ClipItems and
// the three item pointers before it dies. As the trees' signals are blocked meanwhile, callers
// must refresh the contents and the commands themselves.
void TMainForm::DeleteNodeObject(KovaItem* item) {
    std::erase(ClipItems, item);
    // item is a copy of the caller's pointer, so passing CurrentItem itself works although it is
    // set to null here.
    for (KovaItem** held : {&CurrentItem, &SourceItem, &TargetItem})
        if (*held == item)
            *held = nullptr;
    // Keeps slots from running while the object is half destroyed. The former states are put back
    // afterwards, rather than plain false, so that a block set by a caller survives.
    const bool exploreBlocked = ExploreTree->blockSignals(true);
    const bool recentBlocked = RecentImgsTree->blockSignals(true);
    delete item;
    ExploreTree->blockSignals(exploreBlocked);
    RecentImgsTree->blockSignals(recentBlocked);
}

// Recomputes what the main menu and the tool buttons allow. The commands that change the
// selection, the copied items or the recent list call it when they finish.
void TMainForm::UpdateCommands() {
    PruneClipItems();
    // The button changes only for a current item with a tree node of its own and is disabled at a
    // root. For other items, or none, it keeps its state.
    if (CurrentItem != nullptr && CurrentItem->OwnsTreeNode() && CurrentItem->treeNode != 0)
        Button("UpLevelToolBtn")
            ->setEnabled(QtTreeView::Item(CurrentItem->treeNode)->parent() != nullptr);
    const CommandContext c = Context();
    Item("CopyToImgMnuItm")->setEnabled(CanCopyToImage(c));
    Item("DeleteImgMnuItm")->setEnabled(CanDeleteImage(c));
    Item("VerifyImgMnuItm")->setEnabled(CanVerifyImage(c));
    Item("RestoreMnuItm")->setEnabled(CanRestore(c));
    Button("RestoreToolBtn")->setEnabled(CanRestore(c));
    Item("miViewFile1")->setEnabled(CanViewFile(c));
    Item("PropMnuItm")->setEnabled(CanShowProperties(c));
    Button("PropToolBtn")->setEnabled(CanShowProperties(c));
    Item("CopyMnuItm")->setEnabled(CanCopy(c));
    std::vector<int> clipKinds;
    for (KovaItem* item : ClipItems)
        clipKinds.push_back(item->kind);
    // The paste target is the tree's selected node and not CurrentItem, which may be a row of the
    // contents list.
    KovaItem* target = SelectedNodeObject(ActiveTree);
    Item("PasteMnuItm")->setEnabled(CanPaste(clipKinds, target != nullptr ? target->kind : -1));
    Item("SelectAllMnuItm")->setEnabled(c.listFocused);
    // Needs no condition, because AddEntryExecute switches to the recent page itself.
    Item("AddEntryMnuItem")->setEnabled(true);
    Item("RemoveEntryMnuItm")->setEnabled(CanRemoveEntry(c));
    Item("ClearRecentMnuItm")->setEnabled(c.recentPage);
}

// Makes CurrentItem follow the side that has the focus before the plan is made, so the rules and
// the command chosen afterwards refer to the same object. With several rows selected in the list,
// the first that Qt returns counts.
void TMainForm::PopupMenu1Popup() {
    if (ListHasFocus()) {
        const auto selected = ContentsList->selectedItems();
        CurrentItem = selected.isEmpty() ? nullptr : ListObject(selected.front());
    } else {
        CurrentItem = SelectedNodeObject(ActiveTree);
    }
    // The order must match PopupEntry, since index i is used for both: entry 3 is kPopRestore and
    // "Restore2MnuItm". A new entry needs its name at the same place.
    static const char* const kNames[kPopupEntries] = {
        "CopyToImgMnuItm1", "DeleteImg2MnuItm", "VerifyImg2MnuItm", "Restore2MnuItm",
        "miViewFile2",      "Prop2MnuItm",      "PopupMenuSep1",    "AddEntryMnuItm",
        "RemoveMnuItm",     "ClearListMnuItm",  "PopupMenuSep2",    "SelectAll2MnuItm"};
    PopupPlan before;
    for (int i = 0; i < kPopupEntries; ++i)
        before.shown[i] = Item(kNames[i])->isVisible();
    before.removeEnabled = Item("RemoveMnuItm")->isEnabled();
    QTreeWidgetItem* recentSelected = RecentImgsTree->currentItem();
    // A node without a parent is the root of the recent tree and not an image entry.
    const bool rootSelected = recentSelected != nullptr && recentSelected->parent() == nullptr;
    const PopupPlan plan = PlanPopup(Context(), rootSelected, before);
    for (int i = 0; i < kPopupEntries; ++i)
        Item(kNames[i])->setVisible(plan.shown[i]);
    Item("RemoveMnuItm")->setEnabled(plan.removeEnabled);
}

// Replaces the copied items: with the focus in the tree by its one selected node, otherwise by the
// selection of the list. The items are remembered as pointers and nothing is placed on the system
// clipboard here.
void TMainForm::CopyExecute() {
    if (!CanCopy(Context()))
        return;
    TWaitCursor wait;
    if (ActiveTree->hasFocus()) {
        ClipItems.clear();
        if (KovaItem* item = SelectedNodeObject(ActiveTree))
            ClipItems.push_back(item);
    } else {
        ClipItems = SelectedItems();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Brings the paste command in line with the new ClipItems.
    UpdateCommands();
}

// Prunes first, because the kinds are read through the stored pointers. The kind of the first
// copied item then picks the command: an image or partition is copied into an image, a partition
// folder or a higher kind is restored, and other kinds do nothing.
void TMainForm::PasteExecute() {
    PruneClipItems();
    std::vector<int> clipKinds;
    for (KovaItem* item : ClipItems)
        clipKinds.push_back(item->kind);
    KovaItem* target = SelectedNodeObject(ActiveTree);
    if (!CanPaste(clipKinds, target != nullptr ? target->kind : -1))
        return;
    // front() needs a non-empty list, so CanPaste has to refuse an empty one.
    SourceItem = ClipItems.front();
    TargetItem = target;
    if (SourceItem->kind == KOVA_IMAGE || SourceItem->kind == KOVA_PARTITION) {
        // Called directly and not through CopyToImgMnuItmClick, which would empty ClipItems first.
        CopyToImgExecute();
    } else if (SourceItem->kind >= KOVA_PARTITION_FOLDER) {
        // Cleared for this one call, as the source is what was copied and not what is selected
        // now. It must be true again afterwards for restores started elsewhere.
        RestoreFromSelection = false;
        RestoreExecute();
        RestoreFromSelection = true;
    }
}

// Expects the drag to have set SourceItem and TargetItem, and does nothing if either is null, for
// instance after DeleteNodeObject removed the object.
void TMainForm::DropItemExecute() {
    PruneClipItems();
    if (SourceItem == nullptr || TargetItem == nullptr)
        return;
    // An image or partition also needs a first copied item of one of these two kinds; a drop with
    // an empty ClipItems is ignored.
    if (SourceItem->kind == KOVA_IMAGE || SourceItem->kind == KOVA_PARTITION) {
        if (!ClipItems.empty() &&
            (ClipItems.front()->kind == KOVA_IMAGE || ClipItems.front()->kind == KOVA_PARTITION))
            CopyToImgExecute();
    } else if (SourceItem->kind >= KOVA_PARTITION_FOLDER && CanRestore(Context())) {
        RestoreExecute();
    }
}

void TMainForm::SelectAllExecute() {
    ContentsList->selectAll();
}

// At a root, or with no current node, the selection stays where it is.
void TMainForm::UpOneLevelExecute() {
    QTreeWidgetItem* node = ActiveTree->currentItem();
    if (node != nullptr && node->parent() != nullptr)
        ActiveTree->setCurrentItem(node->parent());
}

// Lists again the nodes that are expanded, plus the current one, and then shows the current item
// anew. The nodes are collected beforehand because a listing changes the tree while it would be
// walked. Parents come before their children, so a child that vanished with its parent's listing
// is noticed before its turn.
void TMainForm::RefreshExecute() {
    std::vector<QTreeWidgetItem*> nodes;
    std::function<void(QTreeWidgetItem*, int)> collect = [&](QTreeWidgetItem* node, int depth) {
        if (depth > 64)
            return;
        // Children are visited below even under a collapsed node, as they may still be expanded
        // themselves.
        if (node->isExpanded() || node == ExploreTree->currentItem())
            nodes.push_back(node);
        for (int i = 0; i < node->childCount(); ++i)
            collect(node->child(i), depth + 1);
    };
    for (int i = 0; i < ExploreTree->topLevelItemCount(); ++i)
        collect(ExploreTree->topLevelItem(i), 0);
    // A forced listing may remove nodes that vanished; each is looked up again before use.
    for (QTreeWidgetItem* node : nodes) {
        // The stored pointer may be dangling by now, so it is merely compared with the nodes in
        // the tree and used once it has been found.
        bool present = false;
        std::function<void(QTreeWidgetItem*)> find = [&](QTreeWidgetItem* at) {
            if (at == node)
                present = true;
            for (int i = 0; !present && i < at->childCount(); ++i)
                find(at->child(i));
        };
        for (int i = 0; !present && i < ExploreTree->topLevelItemCount(); ++i)
            find(ExploreTree->topLevelItem(i));
        if (KovaItem* item = present ? NodeObject(node) : nullptr)
            item->Expand(true);
    }
    if (myPc_ != nullptr)
        explore_->SortChildren(myPc_->treeNode);
    // The listing may have replaced the rows the current item was taken from.
    CurrentItem = SelectedNodeObject(ActiveTree);
    if (CurrentItem != nullptr)
        ShowContentsOf(CurrentItem, !ExploreTree->hasFocus());
}

// Lets the user pick an image and adds it to the recent list if its extension is one of the image
// extensions. Cancelling leaves the recent page in front but changes nothing else.
void TMainForm::AddEntryExecute() {
    PageControl->setCurrentWidget(RecentImgsTree);
    platform::gui::FileDialogRequest request;
    request.title = "Abrir un archivo de imagen";
    request.filter = platform::Cp1252ToUtf8(GetImageFilter());
    request.initialDir = ReadOpenDlgDir();
    request.mustExist = true;
    const auto chosen = platform::gui::CurrentFileDialogs().GetOpenFileName(request, this);
    if (!chosen)
        return;
    // Keeps the closing backslash: for "C:\Img\a.jti" the last one is at 6, so 7 characters
    // remain, "C:\Img\". The folder is remembered even if the file is then not added.
    WriteOpenDlgDir(chosen->substr(0, chosen->find_last_of('\\') + 1));
    const std::vector<std::string> extensions = settings_.LoadImageExtensions();
    const std::size_t dot = chosen->find_last_of('.');
    // Without a dot in the file name but with one in a folder, as in "C:\a.b\file", this gives
    // ".b\file", which does not match an extension like ".b".
    const std::string extension = dot == std::string::npos ? "" : chosen->substr(dot);
    // The test is needed because the dialog's filter also offers every file; one with another
    // extension is passed over without a message.
    for (const std::string& e : extensions)
        if (strcasecmp(e.c_str(), extension.c_str()) == 0) {
            AddRecentImage(*chosen);
            break;
        }
}

// Reads CurrentItem after the rule has allowed the removal, so CanRemoveEntry must refuse when
// there is no current item.
void TMainForm::RemoveEntryExecute() {
    if (!CanRemoveEntry(Context()))
        return;
    // Leaves CurrentItem null and tells nobody of the tree's new selection, which is why ShowNode
    // is called by hand.
    DeleteNodeObject(CurrentItem);
    // The entry now selected in its place (the root when none is left) is shown.
    if (QTreeWidgetItem* selected = RecentImgsTree->currentItem())
        ShowNode(selected);
    UpdateCommands();
}

// Deletes the entries below the root of the recent tree and keeps the root itself.
void TMainForm::ClearListExecute() {
    if (!RecentPageActive() || recentRoot_ == nullptr)
        return;
    for (KovaTreeNode node : recent_->Children(recentRoot_->treeNode))
        DeleteNodeObject(recent_->Data(node));
    // Emptied by hand, since the deletions ran with the trees' signals blocked.
    list_->Clear();
    UpdateCommands();
}

// Fills the dialog from the window's values and takes them back when it ends with 1; any other
// result leaves the window unchanged. Texts are held in code page 1252 and converted for Qt.
void TMainForm::OptionsMnuItmClick() {
    TOptionsDlg dlg(this, settings_);
    dlg.DefRestLocEd->setText(QString::fromStdString(platform::Cp1252ToUtf8(DefRestoreLocation)));
    dlg.DefSplitSizeEd->setText(
        platform::gui::NumberLocale().toString(static_cast<qulonglong>(DefSplitSize)));
    dlg.SetExtensions(imageExtensions_);
    dlg.FormActivate();
    if (platform::gui::RunModal(dlg) != 1)
        return;
    DefRestoreLocation = dlg.DefRestoreLocation;
    DefSplitSize = dlg.DefSplitSize;
    imageExtensions_ = dlg.Extensions();
    SaveImageExtensions();
    RefreshExecute();
}

// The file is checked first so that a missing one brings a message. The context becomes the
// fragment of the address: 15 opens the help file with "#15" appended.
void TMainForm::ShowHelp(int context) {
    const std::string help = HelpFile();
    if (!fsxExists(help.c_str())) {
        const std::string text =
            "No se pudo encontrar el archivo de ayuda " + platform::Cp1252ToUtf8(help) + ".";
        WindowMessage(this, text.c_str(), "Error",
                      platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        return;
    }
    const std::string page = help + "#" + std::to_string(context);
    platform::Shell().ShellExecute("open", page.c_str(), nullptr, nullptr, 1);
}

// Names are looked up among the menu items first and then, as for "ExploreTree", among the child
// widgets by object name. It therefore has to run after BuildCommands and after the widgets have
// been named.
void TMainForm::SetHelpContexts() {
    SetHelpContext(this, 1);
    for (const auto& [name, context] : kHelpContexts) {
        QObject* object = Item(name);
        if (object == nullptr)
            object = findChild<QWidget*>(name);
        SetHelpContext(object, context);
    }
}

void TMainForm::HelpExecute() {
    ShowHelp(kHelpContents);
}

void TMainForm::miContactInfoClick() {
    ShowHelp(kHelpContactInfo);
}

void TMainForm::miSupportWebClick() {
    TWaitCursor wait;
    platform::Shell().ShellExecute("open", start_.supportAddress.c_str(), nullptr, nullptr, 1);
}

void TMainForm::AboutMnuItmClick() {
    TfrmAbout about(this);
    about.SetCaption("Acerca de " + start_.productShortName);
    about.SetProductLine(start_.productName);
    // The escapes are the accented o and u in code page 1252, unlike the UTF-8 menu texts. A hex
    // escape swallows any hex digits after it, so a letter from a to f must not follow directly.
    about.SetVersionLine("Versi\xF3n " + start_.versionNumber + " n\xFAmero " +
                         TfrmAbout::BuildNumber());
    platform::gui::RunModal(about);
}

void TMainForm::ToolbarMnuItmClick() {
    QAction* item = Item("ToolbarMnuItm");
    // The item's check mark has already followed the click.
    const bool show = item->isChecked();
    // The labels belong to the tool bar, so their item is disabled while the bar is hidden; its
    // check mark is kept.
    Item("TextLabelsMnuItm")->setEnabled(show);
    TopPnl->setVisible(show);
}

void TMainForm::TextLabelsMnuItmClick() {
    // Set before ArrangeToolbar is called, so the new arrangement can follow the new state.
    textLabels_ = Item("TextLabelsMnuItm")->isChecked();
    ArrangeToolbar();
}

// As with the tool bar, the check mark already shows the new state when this runs.
void TMainForm::StatusBarMnuItmClick() {
    StatusBar->setVisible(Item("StatusBarMnuItm")->isChecked());
}

/*
 * Lets the user pick partitions from a map of disk blocks and a list of rows, and hands the choice
 * back through the caller's vector. Clicks and the keys handled in eventFilter go to
 * SelectSourceLogic first; SyncFromLogic then paints its state on both panes, so the widgets
 * mirror the choice and do not decide it. The constructor builds the widgets, restores the
 * settings, fills maps and list and preselects, in that order. Blocks are laid out from showEvent
 * on, because RelayoutDiskMaps does nothing while the map is hidden. The vector is written when OK
 * finds a valid choice.
 */
#include "frontend/diskmap/TfrmSelectSource.h"

#include "frontend/FrontEndPictures.h"
#include "frontend/SettingsStore.h"
#include "frontend/components/TDiskMapPanel.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/components/TSpacerPanel.h"
#include "frontend/diskmap/jtDriveMap.h"
#include "frontend/diskmap/jtMap.h"
#include "frontend/forms/TWaitCursor.h"
#include "frontend/model/ImageConfig.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/SystemMetrics.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data set on column 2 by FillPartitionList and read back by TypeCellDelegate, which sees the
// model index and not the SourceRow.
constexpr int kSelectableRole = Qt::UserRole;
constexpr int kColourRole = Qt::UserRole + 1;

// Red sits in the lowest byte, the reverse of Qt's own RGB order: 0x0000FF gives red and 0xFF0000
// gives blue.
QColor FromBgr(std::uint32_t v) {
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

// The "Tipo" cell: a swatch of the file-system colour before the type's name.
class TypeCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the whole cell without calling the base class, so the selection background and the
    // greyed text have to be reproduced here.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const bool selectable = index.data(kSelectableRole).toBool();
        const QRect cell = option.rect;
        p->save();
        p->fillRect(cell, selected ? option.palette.highlight() : option.palette.base());
        // Being unselectable wins over being selected: such a row keeps the disabled colour even
        // on the highlight.
        const QColor text = !selectable ? option.palette.color(QPalette::Disabled, QPalette::Text)
                            : selected  ? option.palette.highlightedText().color()
                                        : option.palette.text().color();
        const QVariant colour = index.data(kColourRole);
        // The fill is 7 by 7, but a one-pixel outline from drawRect reaches one pixel further,
        // hence the 8 in the centring. In a cell 18 high the swatch starts 5 pixels down. It ends
        // 10 pixels from the left, so the text at 12 leaves a gap of 2.
        const QRect swatch(cell.left() + 2, cell.top() + (cell.height() - 8) / 2, 7, 7);
        p->fillRect(swatch, colour.isValid() ? FromBgr(colour.toUInt()) : QColor(Qt::white));
        p->setPen(text);
        p->drawRect(swatch);
        // Keeps a long type name from running into the next column; restore() lifts the clip
        // again.
        p->setClipRect(cell);
        p->drawText(cell.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }
};

struct Legend {
    const char* label;
    QColor colour;
};

QFrame* Swatch(QWidget* parent, const QColor& colour) {
    auto* swatch = new QFrame(parent);
    swatch->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    swatch->setFixedSize(10, 10);
    QPalette palette = swatch->palette();
    palette.setColor(QPalette::Window, colour);
    swatch->setPalette(palette);
    // Without this a child widget shows its parent's background and the palette colour would not
    // be seen.
    swatch->setAutoFillBackground(true);
    return swatch;
}

// The colours' legend: a swatch and a label per colour, in as many rows of 22 pixels as the
// width needs; the used and free colours keep to the right.
class LegendPanel : public QFrame {
public:
    explicit LegendPanel(QWidget* parent) : QFrame(parent) {
        setObjectName("pnlLegend");
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The layout asks heightForWidth() only when the size policy says so; with the Fixed
        // vertical policy the panel then gets exactly the rows it needs.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void Add(const QString& label, const QColor& colour) {
        items_.push_back({Swatch(this, colour), new QLabel(label, this)});
        // A new item can push the legend onto another row, so the layout must ask for the height
        // again.
        updateGeometry();
    }
    void SetRightCount(int count) {
        rightCount_ = count;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // An empty legend still takes one row; two rows give 44 pixels.
        return std::max(1, Placement(width).rows) * kRow;
    }
    QSize sizeHint() const override { return {0, heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, kRow}; }

protected:
    // Places the children by hand, since the panel has no layout. In each place x is in pixels
    // from the margin and y is a row number: for y = 1 the row starts at 22 and the swatch,
    // centred in it, at 28.
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        const auto placement = Placement(width());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const QPoint at(kMargin + placement.places[i].x(), placement.places[i].y() * kRow);
            items_[i].swatch->move(at.x(), at.y() + (kRow - kSwatch) / 2);
            items_[i].label->setGeometry(at.x() + kSwatch + kGap, at.y(),
                                         items_[i].label->sizeHint().width(), kRow);
        }
    }

private:
    static constexpr int kRow = 22, kMargin = 4, kGap = 4, kSpacing = 10, kSwatch = 10;
    struct Item {
        QFrame* swatch;
        QLabel* label;
    };
    // Shared by heightForWidth and resizeEvent, so the height asked for and the rows drawn agree.
    // An item's width is swatch, gap and label: a label 40 wide counts as 54. Both margins come
    // off the width beforehand, which is why resizeEvent adds kMargin back to x.
    SelectSourceLogic::LegendPlacement Placement(int width) const {
        std::vector<int> widths;
        for (const Item& item : items_)
            widths.push_back(kSwatch + kGap + item.label->sizeHint().width());
        return SelectSourceLogic::PlaceLegend(widths, rightCount_, width - 2 * kMargin, kSpacing);
    }
    // The widgets are children of the panel and are deleted with it; the pointers here own
    // nothing.
    std::vector<Item> items_;
    int rightCount_ = 0;
};

} // namespace

diskMapObj::~diskMapObj() {
    // The drive map works on a container inside the jtMap, so it goes first. Left to the member's
    // own destruction it would outlive the map, because members are destroyed after this body has
    // run.
    drive.reset();
    delete map;
}

// Keeps references to the selection and the definition, so both must outlive the dialog.
TfrmSelectSource::TfrmSelectSource(QWidget* owner, std::vector<PartListItem>& selection,
                                   const ImageConfig& definition, std::string settingsKey)
    : TlngForm(owner), selection_(selection), definition_(definition),
      settingsKey_(std::move(settingsKey)) {
    TWaitCursor wait;
    setObjectName("TfrmSelectSource");
    setWindowTitle(Ansi("Seleccionar particiones de origen"));
    minFormWidth_ = SelectSourceLogic::MinFormWidth(platform::gui::GetScreenSize().width);
    setMinimumSize(minFormWidth_, 245);
    // Opens at 665 wide unless the screen's minimum is larger: a minimum of 700 opens at 700.
    // LoadSettings may replace this size later.
    resize(std::max(665, minFormWidth_), 419);
    // Has to exist before UpdateView(0), which fills the list from its rows.
    logic_ = std::make_unique<SelectSourceLogic>(definition_.GetDiskConfig(), formatter_);

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(5, 5, 5, 5);
    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->setObjectName("spltDiskVw");
    splitter_->setHandleWidth(4);
    splitter_->setChildrenCollapsible(false);
    pnlDiskMap_ = new QFrame(splitter_);
    pnlDiskMap_->setObjectName("pnlDiskMap");
    pnlDiskMap_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlDiskMap_->setMinimumHeight(100);
    auto* mapLayout = new QVBoxLayout(pnlDiskMap_);
    mapLayout->setContentsMargins(4, 4, 4, 4);
    sbxDiskMap_ = new QScrollArea(pnlDiskMap_);
    sbxDiskMap_->setObjectName("sbxDiskMap");
    sbxDiskMap_->setFrameStyle(QFrame::NoFrame);
    // The maps are made as wide as the viewport, so there is nothing to scroll sideways.
    sbxDiskMap_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbxDiskMap_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mapContent_ = new QWidget;
    // The scroll area takes ownership of the content but, not being set to resize it, leaves its
    // size alone; RelayoutDiskMaps sets that by hand.
    sbxDiskMap_->setWidget(mapContent_);
    sbxDiskMap_->viewport()->installEventFilter(this);
    mapLayout->addWidget(sbxDiskMap_);
    auto* pnlDiskList = new QFrame(splitter_);
    pnlDiskList->setObjectName("pnlDiskList");
    pnlDiskList->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlDiskList->setMinimumHeight(50);
    auto* listLayout = new QVBoxLayout(pnlDiskList);
    listLayout->setContentsMargins(1, 1, 1, 1);
    lvPartList_ = new QTreeWidget(pnlDiskList);
    lvPartList_->setObjectName("lvPartList");
    lvPartList_->setFrameStyle(QFrame::NoFrame);
    lvPartList_->setRootIsDecorated(false);
    lvPartList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvPartList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPartList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPartList_->setItemDelegateForColumn(2, new TypeCellDelegate(lvPartList_));
    lvPartList_->header()->setSectionsClickable(false);
    QStringList headers;
    for (const char* title : SelectSourceLogic::kColumnTitles)
        headers << Ansi(title);
    lvPartList_->setHeaderLabels(headers);
    // Titles wider than their column wrap between words rather than being cut.
    QHeaderView* header = lvPartList_->header();
    // TextWordWrap is a text flag and not an alignment, so it has to be carried into the header's
    // alignment as a plain integer.
    const Qt::Alignment wrap = Qt::Alignment::fromInt(Qt::TextWordWrap);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter | wrap);
    for (int c : {3, 4, 5})
        lvPartList_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter | wrap);
    const QFontMetrics titleMetrics(header->font());
    const int titleMargins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) + 2;
    // The measuring function counts the header's margins with each word, so a column sized for a
    // word has room for both.
    const auto widths = SelectSourceLogic::ColumnWidths(
        [&](const QString& word) { return titleMetrics.horizontalAdvance(word) + titleMargins; });
    // Finds the tallest title once wrapped to its column. The 400 is merely a height large enough
    // for the text to wrap freely; the rectangle that comes back is the one the text really needs.
    int titleHeight = 0;
    for (int c = 0; c < 8; ++c) {
        const int width = widths[static_cast<std::size_t>(c)];
        lvPartList_->setColumnWidth(c, width);
        titleHeight =
            std::max(titleHeight, titleMetrics
                                      .boundingRect(QRect(0, 0, width - titleMargins, 400),
                                                    Qt::TextWordWrap, headers[c])
                                      .height());
    }
    header->setMinimumHeight(titleHeight + titleMargins);
    // Both need the filter: focus and key events arrive at the list itself, mouse events at its
    // viewport.
    lvPartList_->installEventFilter(this);
    lvPartList_->viewport()->installEventFilter(this);
    listLayout->addWidget(lvPartList_);
    // Fixes the order of the panes: index 0 is the map and index 1 the list, which the stretch
    // factors and each use of sizes() rely on.
    splitter_->addWidget(pnlDiskMap_);
    splitter_->addWidget(pnlDiskList);
    // The map pane keeps its height when the dialog is resized; the list takes the rest.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({212, 150});
    // The position of the handle is the height of the map pane. A drag to 320 that SplitterLimit
    // cuts to 300 is put back at once by asking for 300 and, in a splitter 400 high, 100 for the
    // list.
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int pos, int) {
        const int limited = SplitterLimit(pos);
        if (limited != pos)
            splitter_->setSizes({limited, splitter_->height() - limited});
    });
    main->addWidget(splitter_, 1);

    auto* pnlLegend = new LegendPanel(this);
    using namespace diskmapcolour;
    // Order matters: the last two entries are the ones SetRightCount(2) keeps to the right, so a
    // new file-system colour belongs before them.
    const Legend parts[] = {
        {"FAT", kLime},          {"FAT32", kTeal},        {"NTFS", kFuchsia},
        {"Linux Ext2", kPurple}, {"Linux Swap", kMaroon}, {"HPFS", kBlue},
        {"Extendido", kAqua},    {"No asignado", kGray},  {"Sin formato", kOlive},
        {"Otros", kYellow},      {"Utilizado", kUsed},    {"Disponible", Qt::white}};
    for (const Legend& part : parts)
        pnlLegend->Add(Ansi(part.label), part.colour);
    pnlLegend->SetRightCount(2);
    main->addWidget(pnlLegend);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK_ = new QPushButton(Ansi("Aceptar"), this);
    btnOK_->setObjectName("btnOK");
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(Ansi("Cancelar"), this);
    btnCancel_->setObjectName("btnCancel");
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    main->addLayout(buttons);
    connect(btnOK_, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    // FormCreate.
    LoadSettings();
    // Taken over before UpdateView(0), whose FitMapPane limits this height to what the disks need.
    // With nothing saved the value is 0 and the default of 212 stays.
    if (savedMapHeight_ > 0)
        paneHeight_ = savedMapHeight_;
    // The rows must be in the list before SyncFromLogic can select them by index. The relayout
    // inside this call returns early, as the dialog is not visible yet.
    UpdateView(0);
    logic_->Preselect(selection_);
    SyncFromLogic();
}

TfrmSelectSource::~TfrmSelectSource() {
    // Each entry deletes its own map, which must happen while mapContent_ still lives. The QWidget
    // destructor deletes the children afterwards, and a map deleted there first would be deleted
    // twice.
    DeleteDiskMaps(0);
}

// Reason 0 rebuilds maps and rows, 3 only lays the maps out again, and any other value repaints
// the selection. Refilling clears the list's selection, so a rebuild needs a SyncFromLogic after
// it, as the constructor does.
void TfrmSelectSource::UpdateView(int reason) {
    if (reason == 0) {
        BuildDiskMaps();
        FillPartitionList();
        RelayoutDiskMaps(true);
    } else if (reason == 3) {
        RelayoutDiskMaps(true);
    } else {
        SyncFromLogic();
    }
}

void TfrmSelectSource::DeleteDiskMaps(int from) {
    // Removes from the back, so the entries left keep their place and index k goes on meaning disk
    // k.
    while (static_cast<int>(diskMaps_.size()) > from)
        diskMaps_.pop_back();
}

// Keeps the maps that exist and adds the missing ones: with two maps and three disks only the
// third is built, and with fewer disks the surplus is dropped first.
void TfrmSelectSource::BuildDiskMaps() {
    const DiskConfig& snapshot = definition_.GetDiskConfig();
    const int n = snapshot.GetDiskCount();
    DeleteDiskMaps(n);
    const QPixmap icon = DiskFixedPicture();
    for (int i = static_cast<int>(diskMaps_.size()); i < n; ++i) {
        auto entry = std::make_unique<diskMapObj>();
        entry->disk = i;
        entry->map = new jtMap(mapContent_);
        // A provisional place; RelayoutDiskMaps sets the final width once the viewport has its
        // real size.
        entry->map->setGeometry(0, i * jtMap::kHeight, sbxDiskMap_->viewport()->width(),
                                jtMap::kHeight);
        entry->map->Title()->setText(
            QString("Disco %1 - %2MB").arg(i + 1).arg(snapshot.GetDisk(i).GetDiskSizeMB()));
        for (QWidget* part : {static_cast<QWidget*>(entry->map->Header()),
                              static_cast<QWidget*>(entry->map->Title()),
                              static_cast<QWidget*>(entry->map->Icon())}) {
            // Ties the band, its title and its icon to the disk: eventFilter reads this property
            // to tell which disk was clicked.
            part->setProperty("diskHeader", i);
            part->installEventFilter(this);
        }
        // SyncFromLogic marks the current disk through the palette's Window colour, which shows
        // only when the widget fills its background.
        entry->map->Header()->setAutoFillBackground(true);
        entry->map->Title()->setAutoFillBackground(true);
        entry->drive = std::make_unique<jtDriveMap>(entry->map->DiskMap()->Container(), formatter_,
                                                    definition_);
        entry->map->show();
        diskMaps_.push_back(std::move(entry));
    }
    for (auto& entry : diskMaps_)
        if (entry->map->Tag() != 0) {
            // Clearing the tag keeps the picture from being set again on the next call.
            entry->map->SetTag(0);
            entry->map->Icon()->setPixmap(icon);
        }
    mapMaxHeight_ = SelectSourceLogic::MapMaxHeight(n);
    // When visible, the height the user has dragged to is the one to fit; before that the
    // splitter's sizes mean nothing and paneHeight_ holds the wanted height.
    FitMapPane(isVisible() ? splitter_->sizes()[0] : paneHeight_);
}

void TfrmSelectSource::FillPartitionList() {
    lvPartList_->clear();
    // Rows go in the order of logic_->Rows(), because ClickRow, IsSelected and Focus all work with
    // the row's index in the list.
    for (const SourceRow& row : logic_->Rows()) {
        QStringList texts;
        for (const QString& text : row.texts)
            texts << text;
        auto* item = new QTreeWidgetItem(lvPartList_, texts);
        for (int c : {3, 4, 5})
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // An unselectable row is only greyed; its item flags stay as they are, and what a click on
        // it does is left to logic_.
        const bool selectable = row.item.GetSelectable();
        item->setData(2, kSelectableRole, selectable);
        item->setData(2, kColourRole, static_cast<uint>(row.item.GetColour()));
        if (!selectable)
            for (int c = 0; c < 8; ++c)
                item->setForeground(c, palette().color(QPalette::Disabled, QPalette::Text));
    }
}

// Fits the maps to the viewport's width. Unless forced, a change of height alone is ignored, since
// rebuilding the blocks would give the same picture.
void TfrmSelectSource::RelayoutDiskMaps(bool forced) {
    if (diskMaps_.empty() || !sbxDiskMap_->isVisible())
        return;
    const int width = sbxDiskMap_->viewport()->width();
    if (!forced && width == laidOutWidth_)
        return;
    laidOutWidth_ = width;
    // LayoutDisk and SyncFromLogic index the disks by map number, so maps without a disk must be
    // gone before either runs.
    DeleteDiskMaps(definition_.GetDiskConfig().GetDiskCount());
    mapContent_->resize(width, static_cast<int>(diskMaps_.size()) * jtMap::kHeight);
    for (std::size_t i = 0; i < diskMaps_.size(); ++i) {
        jtMap* map = diskMaps_[i]->map;
        map->setGeometry(0, static_cast<int>(i) * jtMap::kHeight, width, jtMap::kHeight);
        map->Header()->setToolTip({});
        map->RightMargin()->resize(0, jtMap::kHeight);
        // The map takes its new size before LayoutDisk, because jtDriveMap::Build reads the
        // container's width and height to divide it into blocks.
        map->Relayout();
        LayoutDisk(static_cast<int>(i));
    }
}

void TfrmSelectSource::LayoutDisk(int i) {
    diskMapObj& entry = *diskMaps_[static_cast<std::size_t>(i)];
    entry.map->DiskMap()->SetCyl1024Visible(false);
    entry.map->DiskMap()->SetBoot64KVisible(false);
    // Build deletes the old panels and makes new ones, so the click handler and the selected state
    // have to be set again after each call.
    entry.drive->Build(i);
    const DiskInfo& disk = definition_.GetDiskConfig().GetDisk(i);
    for (int j = 0; j < disk.GetPartitionCount(); ++j) {
        if (TPartPanel* block = entry.drive->FindPartPanelByTag(j)) {
            block->SetOnMouseDown([this](TPartPanel& b) { PartPanelMouseDown(b); });
            block->SetIsSelected(logic_->HighlightDisk() == i && logic_->HighlightPartition() == j);
        }
        // The spacer after partition j carries the tag -1 - j: -1 for partition 0, -3 for
        // partition 2. It is no target in this dialog, so its hint and special cursor are taken
        // away.
        if (TSpacerPanel* spacer = entry.drive->FindSpacerByTag(-1 - j)) {
            spacer->setToolTip({});
            spacer->setCursor(Qt::ArrowCursor);
        }
    }
}

// Copies the state of logic_ to the widgets and changes nothing in logic_, so it can be called
// after any action. With no highlighted disk, d is negative and no band or block is marked.
void TfrmSelectSource::SyncFromLogic() {
    const int d = logic_->HighlightDisk(), p = logic_->HighlightPartition();
    for (std::size_t k = 0; k < diskMaps_.size(); ++k) {
        jtMap* map = diskMaps_[k]->map;
        const bool current = static_cast<int>(k) == d;
        for (QWidget* part :
             {static_cast<QWidget*>(map->Header()), static_cast<QWidget*>(map->Title())}) {
            QPalette palette = part->palette();
            palette.setColor(QPalette::Window, current ? palette.color(QPalette::Highlight)
                                                       : diskmapcolour::kBtnFace);
            palette.setColor(QPalette::WindowText,
                             current ? palette.color(QPalette::HighlightedText) : Qt::black);
            part->setPalette(palette);
        }
        const DiskInfo& disk = definition_.GetDiskConfig().GetDisk(static_cast<int>(k));
        for (int j = 0; j < disk.GetPartitionCount(); ++j)
            if (TPartPanel* block = diskMaps_[k]->drive->FindPartPanelByTag(j))
                block->SetIsSelected(current && j == p);
    }
    // Each row is set or cleared on its own and across all its columns, which overrides whatever
    // the tree widget had selected.
    QItemSelectionModel* model = lvPartList_->selectionModel();
    for (int r = 0; r < lvPartList_->topLevelItemCount(); ++r) {
        const QModelIndex index = lvPartList_->model()->index(r, 0);
        model->select(index, (logic_->IsSelected(r) ? QItemSelectionModel::Select
                                                    : QItemSelectionModel::Deselect) |
                                 QItemSelectionModel::Rows);
    }
    if (logic_->Focus() >= 0) {
        const QModelIndex focus = lvPartList_->model()->index(logic_->Focus(), 0);
        // NoUpdate moves the current row without touching the selection just made; the default of
        // a plain setCurrentItem would change it.
        model->setCurrentIndex(focus, QItemSelectionModel::NoUpdate);
        lvPartList_->scrollTo(focus);
    }
    if (d >= 0) {
        QScrollBar* bar = sbxDiskMap_->verticalScrollBar();
        // A maximum of 0 means all disks fit, so there is nothing to scroll.
        if (bar->maximum() > 0)
            bar->setValue(SelectSourceLogic::ScrollToShow(bar->value(), d,
                                                          sbxDiskMap_->viewport()->height()));
    }
}

void TfrmSelectSource::PartPanelMouseDown(TPartPanel& block) {
    // Goes before setFocus(): if the list did not have the focus, gaining it runs logic_->Enter()
    // through eventFilter, which should already see the clicked block. The sync afterwards is
    // still needed for when the list had the focus and no event comes.
    logic_->ClickBlock(block.DiskIndex, block.Tag());
    lvPartList_->setFocus();
    SyncFromLogic();
}

void TfrmSelectSource::DiskHeaderClick(int disk) {
    logic_->ClickHeader(disk);
    SyncFromLogic();
}

int TfrmSelectSource::SplitterLimit(int wanted) const {
    return SelectSourceLogic::SplitterHeight(wanted, mapMaxHeight_, splitter_->handleWidth(),
                                             splitter_->height());
}

void TfrmSelectSource::btnOKClick() {
    const auto chosen = logic_->Accept();
    if (!chosen) {
        platform::gui::MessageBox(this, "Debe seleccionar por lo menos una partici\xF3n.",
                                  "Advertencia",
                                  platform::gui::MB_OK | platform::gui::MB_ICONWARNING);
        lvPartList_->setFocus();
        return;
    }
    // Stored before accept(), so the caller finds the choice once the dialog returns. Cancelling
    // goes through reject() and leaves the vector as it was.
    selection_ = *chosen;
    accept();
}

void TfrmSelectSource::btnCancelClick() {
    reject();
}

// Returning true swallows an event. That is how clicks and arrow keys reach logic_ instead of the
// tree widget's own selection code, which would otherwise change the selection behind it.
bool TfrmSelectSource::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sbxDiskMap_->viewport()) {
        if (event->type() == QEvent::Resize)
            RelayoutDiskMaps(false);
        if (event->type() == QEvent::Wheel) {
            // One wheel notch is 120 units, so 240 gives 2 steps and -120 gives -1; less than a
            // notch rounds to 0 and does not move the view. The event is consumed so that the
            // scroll area does not scroll as well.
            auto* wheel = static_cast<QWheelEvent*>(event);
            QScrollBar* bar = sbxDiskMap_->verticalScrollBar();
            // Turned away from the user moves the view down the disks.
            const int steps = wheel->angleDelta().y() / 120;
            bar->setValue(SelectSourceLogic::WheelPosition(bar->value(), steps, bar->singleStep(),
                                                           bar->maximum()));
            return true;
        }
        return false;
    }
    if (watched == lvPartList_->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A click below the last row has no valid index: logic_ keeps its choice, and the sync
        // merely repaints it.
        const QModelIndex index = lvPartList_->indexAt(mouse->position().toPoint());
        if (index.isValid())
            logic_->ClickRow(index.row(), mouse->modifiers() & Qt::ControlModifier);
        lvPartList_->setFocus();
        SyncFromLogic();
        return true;
    }
    // Dragging and double-clicking are swallowed too, or the tree's extended selection would pick
    // rows that logic_ knows nothing of.
    if (watched == lvPartList_->viewport() &&
        (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseMove))
        return true;
    if (watched == lvPartList_) {
        // The event is not consumed here; it falls through to the return below, so the list still
        // handles the focus itself.
        if (event->type() == QEvent::FocusIn) {
            logic_->Enter();
            SyncFromLogic();
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Only Ctrl is passed on; Shift with an arrow acts like the arrow alone. Keys not
            // listed here go on to the list.
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)
                logic_->Arrow(key->key() == Qt::Key_Down, ctrl);
            else if (ctrl && key->key() == Qt::Key_A)
                logic_->SelectAll();
            else if (ctrl && key->key() == Qt::Key_N)
                logic_->SelectNone();
            else
                return false;
            SyncFromLogic();
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        // Objects without the property give an invalid QVariant and fall through to the base
        // class, so disk 0 is not confused with no disk.
        const QVariant disk = watched->property("diskHeader");
        if (disk.isValid()) {
            DiskHeaderClick(disk.toInt());
            return true;
        }
    }
    return TlngForm::eventFilter(watched, event);
}

// With a maximum of 300, a wish for 350 becomes 300, 60 becomes 100 and 212 stays.
void TfrmSelectSource::FitMapPane(int wanted) {
    if (mapMaxHeight_ < wanted)
        wanted = mapMaxHeight_;
    else if (wanted < 100)
        wanted = 100;
    paneHeight_ = wanted;
    // Until the dialog is shown the splitter has no real height; the pane gets its height then.
    if (isVisible()) {
        const QList<int> sizes = splitter_->sizes();
        // The list takes what the map leaves but never less than its minimum of 50: of 362 in all,
        // a map of 300 leaves 62, and one of 340 leaves 22, raised to 50.
        splitter_->setSizes({wanted, std::max(50, sizes[0] + sizes[1] - wanted)});
    }
}

void TfrmSelectSource::showEvent(QShowEvent* event) {
    TlngForm::showEvent(event);
    const QList<int> sizes = splitter_->sizes();
    splitter_->setSizes({paneHeight_, std::max(50, sizes[0] + sizes[1] - paneHeight_)});
    // The first layout that takes effect: the scroll area is visible now and its viewport has a
    // width.
    UpdateView(3);
    // Laid out, the current partition's disk band and list row come into view.
    SyncFromLogic();
    // The list's own panes are laid out once the events of the show have run.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // RowOf is asked when the call runs, not when it is queued, so it uses the highlight
            // of that moment. Having the dialog as context drops the call if the dialog is
            // destroyed first.
            const int current =
                logic_->RowOf(logic_->HighlightDisk(), logic_->HighlightPartition());
            if (current >= 0)
                lvPartList_->scrollTo(lvPartList_->model()->index(current, 0));
        },
        Qt::QueuedConnection);
}

void TfrmSelectSource::closeEvent(QCloseEvent* event) {
    // Closing the window can lead on to done(), which saves as well; settingsSaved_ lets the first
    // call store and makes the later one do nothing.
    SaveSettings();
    TlngForm::closeEvent(event);
}

void TfrmSelectSource::done(int result) {
    // Accepting and rejecting both end here. Saving goes first, while the dialog still has the
    // size and state the user left it in.
    SaveSettings();
    TlngForm::done(result);
}

// The defaults of 0 and -1 stand for values not stored yet; PlaceSelectSource turns them into a
// usable geometry or asks for centring on the owner.
void TfrmSelectSource::LoadSettings() {
    RegistrySettingsStore store(settingsKey_);
    const auto screen = platform::gui::GetScreenSize();
    const SelectSourcePlacement place =
        PlaceSelectSource(size(), store.ReadInteger("Width", 0), store.ReadInteger("Height", 0),
                          store.ReadInteger("Top", -1), store.ReadInteger("Left", -1),
                          store.ReadInteger("Window State", 0), QSize(screen.width, screen.height));
    savedMapHeight_ = store.ReadInteger("DiskMap Height", 0);
    // The size must be set before the move, because centring uses width() and height(). With the
    // owner's centre at (800, 500), a dialog of 665 by 419 goes to (468, 291).
    resize(place.geometry.size());
    if (!place.centreOnOwner)
        move(place.geometry.topLeft());
    else if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
    if (place.maximised)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmSelectSource::SaveSettings() {
    if (settingsSaved_)
        return;
    settingsSaved_ = true;
    RegistrySettingsStore store(settingsKey_);
    const int state = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    store.WriteInteger("Window State", state);
    // A maximised or minimised window does not overwrite the stored size and position, so the last
    // normal ones remain for the next time.
    if (state == 0) {
        store.WriteInteger("Width", width());
        store.WriteInteger("Height", height());
        store.WriteInteger("Top", y());
        store.WriteInteger("Left", x());
    }
    store.WriteInteger("DiskMap Height", pnlDiskMap_->height());
}

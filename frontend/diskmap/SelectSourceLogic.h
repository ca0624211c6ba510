#pragma once
// The partition selection dialog without its widgets: the list rows made from the disk
// snapshot, which rows are chosen and focused, the highlighted disk or block, and the sizes
// the dialog keeps to.

#include "frontend/PartListItem.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class DiskConfig;
class FormatDisplay;

struct SourceRow {
    PartListItem item{0, 0};
    // "Disco", "Partición", "Tipo", "Tamaño en MB", "MB utilizados", "MB disponibles",
    // "Estado", "Pri/Lóg".
    std::array<QString, 8> texts;
};

class SelectSourceLogic {
public:
    SelectSourceLogic(const DiskConfig& snapshot, FormatDisplay& formatter);

    const std::vector<SourceRow>& Rows() const { return rows_; }
    int RowOf(int disk, int partition) const;

    // Selection; changes of rows that are not selectable are refused (false).
    bool IsSelected(int row) const;
    bool SetSelected(int row, bool selected);
    std::vector<int> SelectedRows() const;
    int Focus() const { return focus_; }
    // Chooses the rows of the records; the last of them in list order becomes current.
    void Preselect(const std::vector<PartListItem>& selection);
    void SelectAll();
    void SelectNone();
    // A plain click on a row selects only it; with Ctrl it toggles it.
    void ClickRow(int row, bool ctrl);
    // Up or Down in the list: the focus (and, without Ctrl, the selection) moves to the next
    // row, jumping over the rows that cannot be chosen; none left, nothing changes.
    void Arrow(bool down, bool ctrl);
    // Entering the list with rows and none chosen focuses the first.
    void Enter();

    // The highlight: a disk header (partition -1) or a block; -1, -1 for none.
    int HighlightDisk() const { return highlightDisk_; }
    int HighlightPartition() const { return highlightPartition_; }
    // A block clicked toggles its row; free space and extended blocks do nothing.
    void ClickBlock(int disk, int partition);
    void ClickHeader(int disk);

    // OK: the chosen rows' records in list order; none when nothing is chosen.
    std::optional<std::vector<PartListItem>> Accept() const;

    // The list's column titles (code page 1252) and their design widths.
    static const std::array<const char*, 8> kColumnTitles;
    static constexpr std::array<int, 8> kColumnWidths{55, 120, 105, 65, 65, 70, 70, 93};
    // Column widths for titles that may wrap between words: each column at least its design
    // width and its title's longest word (wordWidth measures a word with the title's margins);
    // what that adds is taken back from the last column as far as its own title allows.
    static std::array<int, 8> ColumnWidths(const std::function<int(const QString&)>& wordWidth);
    // The legend in rows of the given width: items left to right, the last rightCount items
    // together at the right end of the last row (on a row of their own when they do not fit
    // beside the others). Each item's place is (x, row).
    struct LegendPlacement {
        std::vector<QPoint> places;
        int rows = 0;
    };
    static LegendPlacement PlaceLegend(const std::vector<int>& itemWidths, int rightCount,
                                       int width, int spacing);

    // Sizes.
    static int MinFormWidth(int screenWidth) { return screenWidth < 800 ? 630 : 665; }
    static int MapMaxHeight(int disks) { return disks * 100 + 12; }
    static int SplitterHeight(int wanted, int mapMaxHeight, int splitter, int formHeight);
    // The scroll position after a wheel turn, kept to the scroll range.
    static int WheelPosition(int position, int delta, int increment, int scrollMax);
    // The first position that shows band [disk x 100, disk x 100 + 100) in a box of height.
    static int ScrollToShow(int position, int disk, int boxHeight);

private:
    void SetCurrent(int disk, int partition, bool fromMap);
    void Highlight(int disk, int partition, bool fromMap);

    std::vector<SourceRow> rows_;
    std::vector<bool> selected_;
    const DiskConfig& snapshot_;
    int focus_ = -1;
    int highlightDisk_ = -1;
    int highlightPartition_ = -1;
};

// Where the dialog opens from its stored settings (a missing or bad value is -1 for Top and
// Left, 0 for the others; width and height 0 keep the current size).
struct SelectSourcePlacement {
    QRect geometry;
    bool centreOnOwner = false;
    bool maximised = false;
};
SelectSourcePlacement PlaceSelectSource(QSize current, int width, int height, int top, int left,
                                        int windowState, QSize screen);

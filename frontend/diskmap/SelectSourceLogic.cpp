/*
 * Turns the disk snapshot into list rows and keeps beside them a vector of selection flags, a
 * focused row and one highlighted disk or block. Clicks and arrows in the list change focus and
 * selection first, then move the highlight through SetCurrent; a click on the map takes the
 * opposite way, from the highlight back to the row. Rows are built only in the constructor, so row
 * numbers stay valid, and the snapshot is held by reference and must outlive the object. The
 * static functions compute sizes and positions without touching this state.
 */
#include "frontend/diskmap/SelectSourceLogic.h"

#include "frontend/FormatDisplay.h"
#include "frontend/model/DiskConfig.h"

#include <QStringList>
#include <algorithm>

namespace {

// Used for both the rows and the highlight, so the list and the map refuse the same kinds.
bool Choosable(std::uint32_t kind) {
    return kind != 3 && kind != 5;
}

} // namespace

SelectSourceLogic::SelectSourceLogic(const DiskConfig& snapshot, FormatDisplay& formatter)
    : snapshot_(snapshot) {
    for (int i = 0; i < snapshot.GetDiskCount(); ++i) {
        const DiskInfo& disk = snapshot.GetDisk(i);
        for (int j = 0; j < disk.GetPartitionCount(); ++j) {
            const PartitionInfo& p = disk.GetPartition(j);
            SourceRow row;
            row.item = PartListItem(i, j);
            row.item.SetSelectable(Choosable(p.GetFileSystemType()));
            row.item.SetColour(FormatDisplay::GetFileSystemColour(p.GetFileSystemType()));
            row.item.SetDiskSizeMB(static_cast<int>(disk.GetDiskSizeMB()));
            row.item.SetLabel(p.GetVolumeLabel());
            row.item.SetDriveLetter(p.GetDriveLetter());
            row.item.SetFileSystemType(static_cast<std::uint8_t>(p.GetFileSystemType()));
            // used is unsigned, so subtracting more than the length could wrap to a huge number.
            // The column for used space still shows the unclamped figure.
            const std::uint32_t used = std::min(p.GetSectorsUsed(), p.GetSectorCount());
            // The texts go by position and must stay in the order of kColumnTitles.
            row.texts = {
                QString::number(i + 1),
                QString(p.GetIsLogical() ? "    " : "") + QChar::fromLatin1(p.GetDriveLetter()) +
                    ":" + QString::fromLatin1(p.GetVolumeLabel().c_str()),
                FormatDisplay::GetFileSystemName(p.GetFileSystemType()),
                formatter.FormatMegabytes(p.GetSectorCount(), true),
                formatter.FormatMegabytes(p.GetSectorsUsed(), true),
                // Used is clamped: a snapshot claiming more than the length shows 0 free.
                formatter.FormatMegabytes(p.GetSectorCount() - used, true),
                p.GetIsActive()   ? "Activo"
                : p.GetIsHidden() ? "Oculto"
                                  : "Ninguno",
                p.GetIsLogical() ? QString::fromUtf8("Lógica") : "Primaria",
            };
            rows_.push_back(std::move(row));
        }
    }
    // One flag per row at the same index; SelectNone keeps this length too.
    selected_.assign(rows_.size(), false);
}

int SelectSourceLogic::RowOf(int disk, int partition) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].item.GetDisk() == disk && rows_[r].item.GetPartition() == partition)
            return static_cast<int>(r);
    return -1;
}

bool SelectSourceLogic::IsSelected(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) &&
           selected_[static_cast<std::size_t>(row)];
}

// Every flag set to true passes through here, which keeps unselectable rows out of the result.
// True means the change was accepted, even if the flag already had that value.
bool SelectSourceLogic::SetSelected(int row, bool selected) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return false;
    if (!rows_[static_cast<std::size_t>(row)].item.GetSelectable())
        return false;
    selected_[static_cast<std::size_t>(row)] = selected;
    return true;
}

std::vector<int> SelectSourceLogic::SelectedRows() const {
    std::vector<int> rows;
    for (std::size_t r = 0; r < selected_.size(); ++r)
        if (selected_[r])
            rows.push_back(static_cast<int>(r));
    return rows;
}

// Adds to the selection already there. Records are matched by disk and partition alone, and those
// with no matching row are skipped.
void SelectSourceLogic::Preselect(const std::vector<PartListItem>& selection) {
    // Rows in list order; each row chosen becomes the current partition, as any choice does.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const PartListItem& row = rows_[r].item;
        for (const PartListItem& item : selection)
            if (item.GetDisk() == row.GetDisk() && item.GetPartition() == row.GetPartition() &&
                SetSelected(static_cast<int>(r), true))
                SetCurrent(row.GetDisk(), row.GetPartition(), false);
    }
}

void SelectSourceLogic::SelectAll() {
    for (int r = 0; r < static_cast<int>(rows_.size()); ++r)
        SetSelected(r, true);
}

void SelectSourceLogic::SelectNone() {
    selected_.assign(rows_.size(), false);
}

void SelectSourceLogic::ClickRow(int row, bool ctrl) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    // A click on an unselectable row leaves focus, selection and highlight as they were.
    if (!rows_[static_cast<std::size_t>(row)].item.GetSelectable())
        return;
    focus_ = row;
    if (ctrl) {
        SetSelected(row, !IsSelected(row));
    } else {
        SelectNone();
        SetSelected(row, true);
    }
    const PartListItem& item = rows_[static_cast<std::size_t>(row)].item;
    // fromMap is false because the row is already up to date; true would toggle it again and undo
    // the click.
    SetCurrent(item.GetDisk(), item.GetPartition(), false);
}

void SelectSourceLogic::Arrow(bool down, bool ctrl) {
    const int n = static_cast<int>(rows_.size());
    if (n == 0)
        return;
    // With no focus yet the search starts at row 0 in either direction. From row 2 going down, an
    // unselectable row 3 is passed over and 4 becomes the target.
    int target = focus_ < 0 ? 0 : focus_ + (down ? 1 : -1);
    while (target >= 0 && target < n &&
           !rows_[static_cast<std::size_t>(target)].item.GetSelectable())
        target += down ? 1 : -1;
    if (target < 0 || target >= n)
        return;
    focus_ = target;
    // Ctrl moves the focus alone, so both the selection and the highlight stay behind.
    if (ctrl)
        return;
    SelectNone();
    SetSelected(target, true);
    const PartListItem& item = rows_[static_cast<std::size_t>(target)].item;
    SetCurrent(item.GetDisk(), item.GetPartition(), false);
}

void SelectSourceLogic::Enter() {
    // Only the focus is set; row 0 is not selected, and it may be one that cannot be.
    if (!rows_.empty() && SelectedRows().empty())
        focus_ = 0;
}

void SelectSourceLogic::ClickBlock(int disk, int partition) {
    SetCurrent(disk, partition, true);
}

void SelectSourceLogic::ClickHeader(int disk) {
    highlightDisk_ = disk;
    highlightPartition_ = -1;
}

// An index out of range or an unselectable kind leaves the previous highlight in place, so stale
// positions do no more than get ignored.
void SelectSourceLogic::SetCurrent(int disk, int partition, bool fromMap) {
    if (disk < 0 || disk >= snapshot_.GetDiskCount())
        return;
    const DiskInfo& d = snapshot_.GetDisk(disk);
    if (partition < 0 || partition >= d.GetPartitionCount())
        return;
    if (!Choosable(d.GetPartition(partition).GetFileSystemType()))
        return;
    Highlight(disk, partition, fromMap);
}

void SelectSourceLogic::Highlight(int disk, int partition, bool fromMap) {
    highlightDisk_ = disk;
    highlightPartition_ = partition;
    const int row = RowOf(disk, partition);
    // A map click has not touched the list yet, so its row is toggled and focused here.
    if (fromMap && row >= 0) {
        SetSelected(row, !IsSelected(row));
        focus_ = row;
    }
}

std::optional<std::vector<PartListItem>> SelectSourceLogic::Accept() const {
    std::vector<PartListItem> chosen;
    for (int r : SelectedRows())
        chosen.push_back(rows_[static_cast<std::size_t>(r)].item);
    // Callers never get an empty vector: no choice is reported as nullopt.
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

// The accented letters are single bytes, so these titles must be read with fromLatin1; as UTF-8
// they would be invalid.
const std::array<const char*, 8> SelectSourceLogic::kColumnTitles = {
    "Disco",         "Partici\xF3n",   "Tipo",   "Tama\xF1o en MB",
    "MB utilizados", "MB disponibles", "Estado", "Pri/L\xF3g"};

std::array<int, 8>
SelectSourceLogic::ColumnWidths(const std::function<int(const QString&)>& wordWidth) {
    std::array<int, 8> widths = kColumnWidths;
    std::array<int, 8> needs{};
    int added = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        for (const QString& word :
             QString::fromLatin1(kColumnTitles[c]).split(' ', Qt::SkipEmptyParts))
            needs[c] = std::max(needs[c], wordWidth(word));
        if (needs[c] > widths[c]) {
            added += needs[c] - widths[c];
            widths[c] = needs[c];
        }
    }
    const std::size_t last = widths.size() - 1;
    // If one title needs 80 in a column of 70, added is 10 and the last column drops from 93 to
    // 83, keeping the total. If its own longest word needs 90, it stops there and the total grows
    // by 7.
    widths[last] = std::max(needs[last], widths[last] - added);
    return widths;
}

// Widths 50, 50, 50 with one right item, width 120 and spacing 10 give (0, 0), (60, 0) and (70,
// 1): the right item no longer fits beside the others, so there are two rows.
SelectSourceLogic::LegendPlacement
SelectSourceLogic::PlaceLegend(const std::vector<int>& itemWidths, int rightCount, int width,
                               int spacing) {
    LegendPlacement placement;
    const int count = static_cast<int>(itemWidths.size());
    rightCount = std::clamp(rightCount, 0, count);
    const int leftCount = count - rightCount;
    int x = 0, row = 0;
    for (int i = 0; i < leftCount; ++i) {
        // The test for x > 0 keeps an item wider than the whole row from leaving an empty row
        // above it.
        if (x > 0 && x + itemWidths[i] > width) {
            ++row;
            x = 0;
        }
        placement.places.emplace_back(x, row);
        x += itemWidths[i] + spacing;
    }
    if (rightCount > 0) {
        int group = spacing * (rightCount - 1);
        for (int i = leftCount; i < count; ++i)
            group += itemWidths[i];
        if (x > 0 && x + group > width)
            ++row;
        int at = std::max(0, width - group);
        for (int i = leftCount; i < count; ++i) {
            placement.places.emplace_back(at, row);
            at += itemWidths[i] + spacing;
        }
    }
    placement.rows = count > 0 ? row + 1 : 0;
    return placement;
}

// The later limits win, so the result can fall below 112. Wanted 300, map maximum 212, splitter 5
// and form height 250 give 212 first, then 250 - 5 - 50 = 195.
int SelectSourceLogic::SplitterHeight(int wanted, int mapMaxHeight, int splitter, int formHeight) {
    int h = std::max(wanted, 112);
    h = std::min(h, mapMaxHeight);
    if (splitter + h + 50 > formHeight)
        h = formHeight - splitter - 50;
    return h;
}

int SelectSourceLogic::WheelPosition(int position, int delta, int increment, int scrollMax) {
    // Worked out in 64 bits so that a large delta times the increment cannot overflow before the
    // clamp.
    const long long wanted =
        static_cast<long long>(position) + static_cast<long long>(delta) * increment;
    // A negative scrollMax counts as 0, because clamp needs its lower bound not to exceed the
    // upper one.
    return static_cast<int>(std::clamp<long long>(wanted, 0, std::max(0, scrollMax)));
}

int SelectSourceLogic::ScrollToShow(int position, int disk, int boxHeight) {
    const int top = disk * 100;
    if (top < position)
        return top;
    // Disk 2 covers 200 to 300; a box 150 high at position 0 ends at 150, so it scrolls to 200 -
    // 150 + 100 = 150.
    if (boxHeight + position < top + 100)
        return top - boxHeight + 100;
    return position;
}

SelectSourcePlacement PlaceSelectSource(QSize current, int width, int height, int top, int left,
                                        int windowState, QSize screen) {
    SelectSourcePlacement p;
    const int w = std::min(width > 0 ? width : current.width(), screen.width());
    const int h = std::min(height > 0 ? height : current.height(), screen.height());
    // One coordinate off the screen discards both: the corner becomes 0, 0 and centreOnOwner tells
    // the caller to centre instead.
    p.centreOnOwner = top < 0 || top > screen.height() || left < 0 || left > screen.width();
    p.geometry = QRect(p.centreOnOwner ? 0 : left, p.centreOnOwner ? 0 : top, w, h);
    p.maximised = windowState == 2;
    return p;
}

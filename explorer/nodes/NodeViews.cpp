// NodeViews.cpp --- the contents list's column set-up.

#include "explorer/nodes/NodeViews.h"

#include <map>

namespace {

// `known` tells an unknown word from a width; the 0 returned with it is not meant to be used.
int WidthOf(const QString& word, bool* known) {
    static const std::map<QString, int> widths = {
        {"COL_WIDTH_NAME", 175},   {"COL_WIDTH_TYPE", 125},  {"COL_WIDTH_SIZE", 90},
        {"COL_WIDTH_DATE", 150},   {"COL_WIDTH_DRVLTR", 75}, {"COL_WIDTH_FILESYS", 100},
        {"COL_WIDTH_PRILOG", 100}, {"COL_WIDTH_ATTRIB", 75},
    };
    const auto it = widths.find(word);
    *known = it != widths.end();
    return *known ? it->second : 0;
}

} // namespace

// Each entry is taken apart from its end, so the caption may itself hold commas.
// "Size,COL_WIDTH_SIZE,AL_RIGHT" gives right alignment, then width 90, then the caption "Size".
void SetListColumns(KovaListView& list, const std::vector<QString>& set) {
    list.BeginUpdate();
    const int want = static_cast<int>(set.size());
    // Changing the count at the end only lets the columns that stay keep their width and alignment
    // where an entry gives none.
    while (list.ColumnCount() > want)
        list.DeleteColumn(list.ColumnCount() - 1);
    while (list.ColumnCount() < want)
        list.AddColumn();
    for (int i = 0; i < want; ++i) {
        QString entry = set[static_cast<std::size_t>(i)];
        qsizetype comma = entry.lastIndexOf(',');
        const QString align = comma >= 0 ? entry.mid(comma + 1) : QString();
        if (align == "AL_LEFT")
            list.SetColumnAlignment(i, KovaAlignment::Left);
        else if (align == "AL_CENTER")
            list.SetColumnAlignment(i, KovaAlignment::Center);
        else if (align == "AL_RIGHT")
            list.SetColumnAlignment(i, KovaAlignment::Right);
        // The last part is cut off even when it is no known alignment word, so the width word is
        // expected second from the end.
        if (comma >= 0)
            entry.truncate(comma);
        comma = entry.lastIndexOf(',');
        bool known = false;
        const int width = WidthOf(comma >= 0 ? entry.mid(comma + 1) : QString(), &known);
        if (known)
            list.SetColumnWidth(i, width);
        list.SetColumnCaption(i, comma >= 0 ? entry.left(comma) : entry);
    }
    list.EndUpdate();
}

void RemoveRowsOf(KovaListView& list, const KovaItem* item) {
    // Goes from the last row to the first, since a removal shifts only the rows already looked at.
    for (int row = list.RowCount() - 1; row >= 0; --row)
        if (list.RowData(row) == item)
            list.RemoveRow(row);
}

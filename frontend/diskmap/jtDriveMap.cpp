/*
 * Draws the partitions of one disk as blocks and spacers inside a container frame. Build throws
 * away the earlier panels, has DriveMapLayout compute the pieces for the container's current size
 * and creates a panel for each, which SetupPartPanel fills from the partition's data. Panels carry
 * tags derived from the partition's index, and the two Find methods look them up by tag. Pointers
 * and settings a caller holds for a panel last only until the next Build.
 */
#include "frontend/diskmap/jtDriveMap.h"

#include "frontend/FormatDisplay.h"
#include "frontend/components/TDiskMapPanel.h"
#include "frontend/components/TPartPanel.h"
#include "frontend/components/TSpacerPanel.h"
#include "frontend/diskmap/DriveMapLayout.h"
#include "frontend/model/ImageConfig.h"

#include <QFrame>
#include <algorithm>
#include <type_traits>

namespace {

// Kinds not listed become fsOther, so an unknown file system still gets a block.
TFSType BlockKind(std::uint32_t kind) {
    switch (kind) {
    case 1:
        return fsFAT;
    case 3:
        return fsFree;
    case 4:
        return fsNTFS;
    case 5:
        return fsExtended;
    case 7:
        return fsHPFS;
    case 9:
        return fsExt2;
    case 12:
        return fsLSwap;
    case 13:
        return fsNetWare;
    case 15:
        return fsFAT32;
    case 17:
        return fsUnformatted;
    default:
        return fsOther;
    }
}

// Searches depth first. Blocks inside an extended partition are children of its panel and not of
// the container, so the search goes down into such panels, for spacers as well. Gives null when no
// panel has the tag.
template <typename T> T* FindByTag(QWidget* parent, int tag) {
    for (QObject* child : parent->children()) {
        if (auto* block = dynamic_cast<TPartPanel*>(child)) {
            if constexpr (std::is_same_v<T, TPartPanel>)
                if (block->Tag() == tag)
                    return block;
            if (block->FSType() == fsExtended)
                if (T* inner = FindByTag<T>(block, tag))
                    return inner;
        } else if constexpr (std::is_same_v<T, TSpacerPanel>) {
            if (auto* spacer = dynamic_cast<TSpacerPanel*>(child))
                if (spacer->Tag() == tag)
                    return spacer;
        }
    }
    return nullptr;
}

} // namespace

jtDriveMap::jtDriveMap(QFrame* container, FormatDisplay& formatter, const ImageConfig& model)
    : container_(container), formatter_(formatter), model_(model) {}

void jtDriveMap::Build(int d) {
    // Hidden during the rebuild so that half-built maps are not painted; each way out shows it
    // again.
    container_->hide();
    // A copy, because deleting a child removes it from the container's own list during the loop.
    // Deleting an extended panel takes its inner blocks with it.
    const QObjectList children = container_->children();
    for (QObject* child : children)
        if (dynamic_cast<TPartPanel*>(child) || dynamic_cast<TSpacerPanel*>(child))
            delete child;
    const DiskConfig& snapshot = model_.GetDiskConfig();
    // An index without a disk leaves the container empty but visible.
    if (d < 0 || d >= snapshot.GetDiskCount()) {
        container_->show();
        return;
    }
    const DiskInfo& disk = snapshot.GetDisk(d);
    // One entry per partition and in the same order, so piece j can be matched with partition j
    // below. A drive letter of '*' means the partition has none.
    std::vector<DriveMapEntry> entries;
    for (int j = 0; j < disk.GetPartitionCount(); ++j) {
        const PartitionInfo& p = disk.GetPartition(j);
        entries.push_back({p.GetFileSystemType(), p.GetDriveLetter() != '*', p.GetSectorCount(),
                           p.GetIsLogical()});
    }
    const std::vector<DriveMapPiece> pieces =
        DriveMapLayout::Compute(container_->width(), container_->height(), entries);
    const auto* mapPanel = dynamic_cast<const TDiskMapPanel*>(container_->parentWidget());
    // Set when the extended piece comes by, so it must precede the pieces inside it; until then
    // they would be placed in the container.
    TPartPanel* extended = nullptr;
    for (int j = 0; j < static_cast<int>(pieces.size()); ++j) {
        const DriveMapPiece& piece = pieces[static_cast<std::size_t>(j)];
        QWidget* blockParent =
            piece.blockInExtended && extended ? static_cast<QWidget*>(extended) : container_;
        auto* block = new TPartPanel(blockParent, d);
        if (mapPanel)
            block->setCursor(mapPanel->ChildCursor());
        if (piece.extended) {
            block->SetBorderWidth(DriveMapLayout::kExtendedBorder);
            extended = block;
        }
        // Coordinates count from the parent, so a block inside the extended partition is placed
        // relative to that panel.
        block->setGeometry(piece.block);
        block->SetTag(j);
        SetupPartPanel(disk.GetPartition(j), *block);
        block->show();
        if (piece.hasSpacer) {
            QWidget* spacerParent =
                piece.spacerInExtended && extended ? static_cast<QWidget*>(extended) : container_;
            auto* spacer = new TSpacerPanel(spacerParent);
            spacer->setGeometry(piece.spacer);
            // Block tags start at 0 and spacer tags at -1, so the two ranges never meet.
            spacer->SetTag(-1 - j);
            spacer->DiskIndex = d;
            spacer->show();
        }
    }
    container_->show();
}

// Builds the hint from strings already set on the block, one line per fact. Drive C: with the
// label DATOS gives "C:  DATOS"; without drive and label that line is left out, and free space has
// no line for used size.
QString jtDriveMap::BlockHint(const TPartPanel& block, const QString& usedText) {
    if (block.FSType() == fsExtended)
        return {};
    QStringList lines;
    if (!block.DriveString().isEmpty() || !block.LabelString().isEmpty())
        lines << block.DriveString() + "  " + block.LabelString();
    if (!block.TypeString().isEmpty())
        lines << block.TypeString();
    lines << QString::fromUtf8("Tamaño: ") + block.SizeString();
    if (block.FSType() != fsFree)
        lines << "Utilizado: " + usedText;
    return lines.join('\n');
}

void jtDriveMap::SetupPartPanel(const PartitionInfo& entry, TPartPanel& block) {
    block.SetFSType(BlockKind(entry.GetFileSystemType()));
    if (entry.GetDriveLetter() != '*') {
        const QString drive = QString(QChar::fromLatin1(entry.GetDriveLetter())) + ":";
        block.SetCaption(drive);
        block.SetDriveString(drive);
    }
    block.SetLabelString(QString::fromLatin1(entry.GetVolumeLabel().c_str()));
    block.SetSizeString(formatter_.FormatMegabytes(entry.GetSectorCount(), true) + "MB");
    block.SetTypeString(FormatDisplay::GetFileSystemName(entry.GetFileSystemType()));
    // A damaged snapshot may count more used sectors than the partition holds.
    const std::uint32_t used = std::min(entry.GetSectorsUsed(), entry.GetSectorCount());
    block.SetUsedSize(used);
    // Widened to 64 bits before subtracting. With 1000 sectors and 1200 counted as used, used is
    // cut to 1000 and free becomes 0 instead of going negative.
    block.SetFreeSize(std::int64_t{entry.GetSectorCount()} - used);
    // Comes last because BlockHint reads the type and the strings set above.
    const QString hint =
        BlockHint(block, formatter_.FormatMegabytes(entry.GetSectorsUsed(), true) + "MB");
    block.setToolTip(hint);
}

TPartPanel* jtDriveMap::FindPartPanelByTag(int j) const {
    // Negative tags belong to spacers, so they are refused without a search.
    return j < 0 ? nullptr : FindByTag<TPartPanel>(container_, j);
}

TSpacerPanel* jtDriveMap::FindSpacerByTag(int j) const {
    // Expects the spacer's own tag, -1 - j for partition j, and not the partition's index.
    return j >= 0 ? nullptr : FindByTag<TSpacerPanel>(container_, j);
}

#pragma once
// Fills one disk's row of the disk map with its blocks and gaps from the disk snapshot.

#include <QString>

class FormatDisplay;
class ImageConfig;
class PartitionInfo;
class QFrame;
class QWidget;
class TPartPanel;
class TSpacerPanel;

class jtDriveMap {
public:
    jtDriveMap(QFrame* container, FormatDisplay& formatter, const ImageConfig& model);
    virtual ~jtDriveMap() = default;

    // Replaces the container's children with the blocks and spacers of disk d.
    void Build(int d);
    TPartPanel* FindPartPanelByTag(int j) const;
    TSpacerPanel* FindSpacerByTag(int j) const;

    // The hint of a block, lines joined by line feeds; empty for extended blocks.
    static QString BlockHint(const TPartPanel& block, const QString& usedText);

private:
    void SetupPartPanel(const PartitionInfo& entry, TPartPanel& block);

    QFrame* container_;
    FormatDisplay& formatter_;
    const ImageConfig& model_;
};

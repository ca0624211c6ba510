#pragma once
// The dialog in which the user chooses the partitions a definition images: the disk map on
// top, the partition list below, kept in step.

#include "frontend/FormatDisplay.h"
#include "frontend/diskmap/SelectSourceLogic.h"
#include "frontend/forms/TlngForm.h"

#include <memory>
#include <string>
#include <vector>

class ImageConfig;
class jtDriveMap;
class jtMap;
class QFrame;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTreeWidget;
class TPartPanel;

struct diskMapObj {
    int disk = 0;
    jtMap* map = nullptr; // owned by the scroll box's content; deleted with the entry
    std::unique_ptr<jtDriveMap> drive;
    ~diskMapObj();
};

class TfrmSelectSource : public TlngForm {
public:
    TfrmSelectSource(QWidget* owner, std::vector<PartListItem>& selection,
                     const ImageConfig& definition, std::string settingsKey);
    ~TfrmSelectSource() override;

    void UpdateView(int reason) override;

    SelectSourceLogic& Logic() { return *logic_; }
    QTreeWidget* PartList() const { return lvPartList_; }
    QScrollArea* DiskMapBox() const { return sbxDiskMap_; }
    QFrame* DiskMapPane() const { return pnlDiskMap_; }
    QSplitter* Splitter() const { return splitter_; }
    QPushButton* OkButton() const { return btnOK_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    const std::vector<std::unique_ptr<diskMapObj>>& DiskMaps() const { return diskMaps_; }
    int MinFormWidth() const { return minFormWidth_; }
    int MapMaxHeight() const { return mapMaxHeight_; }

    void btnOKClick();
    void btnCancelClick();
    void DiskHeaderClick(int disk);
    void PartPanelMouseDown(TPartPanel& block);
    // The pane height the splitter may give the disk map for a wanted one.
    int SplitterLimit(int wanted) const;
    void SaveSettings();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoadSettings();
    void BuildDiskMaps();
    void FillPartitionList();
    void RelayoutDiskMaps(bool forced);
    void LayoutDisk(int i);
    void SyncFromLogic();
    void DeleteDiskMaps(int from);
    // The map pane's height kept between 100 and MapMaxHeight.
    void FitMapPane(int wanted);

    std::vector<PartListItem>& selection_;
    const ImageConfig& definition_;
    std::string settingsKey_;
    FormatDisplay formatter_;
    std::unique_ptr<SelectSourceLogic> logic_;
    std::vector<std::unique_ptr<diskMapObj>> diskMaps_;
    int minFormWidth_ = 665;
    int mapMaxHeight_ = 100;
    int savedMapHeight_ = 0;
    int paneHeight_ = 212; // the map pane's height to give it when shown
    int laidOutWidth_ = 0;
    bool settingsSaved_ = false;

    QFrame* pnlDiskMap_;
    QScrollArea* sbxDiskMap_;
    QWidget* mapContent_;
    QSplitter* splitter_;
    QTreeWidget* lvPartList_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
};

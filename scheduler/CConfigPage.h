#pragma once
// The scheduler's page of the task property sheet: the task's name, the definition it runs
// (disks and partitions, image file, description) and two switches for jobrun32. Its apply
// writes the task's program, parameters and, when the name changed, the new name; for a task
// made for this sheet, a cancelled sheet deletes the task again.
//
// Controls by their template ids (object names): "131" label, "132" task name, "161" group,
// "165"/"164" image file, "167"/"173" description, "163" tree, "137" prompt box, "138" shutdown
// box.

#include "platform/gui/PropertySheet.h"
#include "scheduler/CScheduledTask.h"

#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

class CConfigPage final : public platform::gui::PropertyPage {
public:
    // installInfoKey: where the install path is (CInstallPaths).
    explicit CConfigPage(std::string installInfoKey, QWidget* parent = nullptr);

    void SetTaskName(const std::string& name);
    void SetDefinitionName(const std::string& name) { definition_ = name; }
    void SetPromptBox(bool on) { prompt_ = on; }
    void SetShutdownBox(bool on) { shutdown_ = on; }
    void SetNewTaskFlag(bool on) { newTask_ = on; }

    // The name the task has now (after a successful rename, the new one).
    const std::string& GetStartingTaskName() const { return startingName_; }
    const std::string& GetTaskName() const { return taskName_; }

    void OnInitDialog() override;
    bool OnApply() override;
    void OnCancel() override;
    void OnDestroy() override;

private:
    void SetControlTexts();
    void ShowDefinition();
    void ExchangeFromControls();
    std::string EditText() const;

    std::string key_;
    bool prompt_ = true;
    bool shutdown_ = false;
    std::string taskName_;
    bool newTask_ = false;
    bool notSaved_ = true;
    bool cancelled_ = false;
    std::string startingName_;
    std::string definitionShown_;
    std::string definition_;
    scheduler::CScheduledTask task_;

    QLabel* nameLabel_;
    QLineEdit* name_;
    QGroupBox* group_;
    QLabel* imageLabel_;
    QLabel* image_;
    QLabel* descriptionLabel_;
    QPlainTextEdit* description_;
    QTreeWidget* tree_;
    QCheckBox* promptBox_;
    QCheckBox* shutdownBox_;
};

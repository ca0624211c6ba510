#pragma once
// jobplan32's main window: the list of the work items that run this installation's jobrun32,
// with Edit (the task's property sheet) and Delete. Given a definition name it never shows
// itself: a one-shot timer finds the task that runs that definition, or makes one under a free
// name, opens its sheet and ends the dialog.
//
// Controls by their template ids (object names): "101" prompt, "102" list, "2" Close,
// "103" Edit, "105" Delete.

#include "platform/TaskScheduler.h"
#include "scheduler/CScheduledTask.h"

#include <QDialog>
#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QPushButton;
class CConfigPage;

class CSchedulerDlg final : public QDialog {
    Q_OBJECT

public:
    CSchedulerDlg(std::string definition, std::string installInfoKey, QWidget* parent = nullptr);
    ~CSchedulerDlg() override;

    // Runs the dialog (OnInitDialog first); its result.
    int DoModal();
    // OnInitDialog without the modal loop: false when the dialog ended at once (*result).
    bool OnInitDialog(int* result);

    platform::HRESULT FillTaskList();
    void UpdateButtons(bool listEmpty);
    // The final task name; empty when no sheet was shown.
    std::string EditTask(const std::string& name);
    void PrepareDefinitionPage(const std::string& name, CConfigPage& page);
    bool FindTaskForDefinition(const std::string& definition, std::string* name);
    void OnEdit();
    void OnDelete();
    void OnTimer();

    bool SchedulerUnavailable() const { return unavailable_; }
    QListWidget* List() const { return list_; }
    const std::string& SelectedTask() const { return selected_; }

private:
    void SetTexts();
    void UpdateSelectedFromList();

    std::string selected_;
    bool newTask_ = false;
    bool timerDone_ = false;
    bool damagedNoticed_ = false;
    std::string definition_;
    std::string key_;
    bool unavailable_ = false;
    std::unique_ptr<platform::ITaskScheduler> scheduler_;
    std::unique_ptr<platform::ITask> current_;
    std::unique_ptr<scheduler::CScheduledTask> task_;

    QLabel* prompt_;
    QListWidget* list_;
    QPushButton* close_;
    QPushButton* edit_;
    QPushButton* delete_;
};

#pragma once
// The Task Scheduler's own pages of a work item (IProvideTaskPage), ours in Spanish: Schedule
// (the item's triggers) and Settings (delete when done, run limit, idle and battery rules).
// With persist set, a page's apply saves the item to its file, so a later page that reads the
// item back finds what this page set; a page the user did not change writes nothing.
//
// Object names for scripts: Schedule "cboTriggers", "btnNew", "btnDelete", "cboType",
// "spnHour", "spnMinute", "spnInterval", "chkDay0".."chkDay6" (Sunday first), "spnMonthDay";
// Settings "chkDeleteWhenDone", "chkStopAfter", "spnStopHours", "spnStopMinutes",
// "chkOnlyIfIdle", "spnIdleMinutes", "chkStopOnIdleEnd", "chkNoStartOnBatteries",
// "chkStopOnBatteries".

#include "platform/TaskScheduler.h"
#include "platform/gui/PropertySheet.h"

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace platform::gui {

enum class TaskPageType { Schedule = 0, Settings = 1 };

// IProvideTaskPage::GetPage: a new page over task (which must outlive it).
HRESULT GetTaskPage(ITask& task, TaskPageType type, bool persist,
                    std::unique_ptr<PropertyPage>* page);

class ScheduleTaskPage final : public PropertyPage {
public:
    ScheduleTaskPage(ITask& task, bool persist);
    void OnInitDialog() override;
    bool OnApply() override;
    const std::vector<TASK_TRIGGER>& Triggers() const { return triggers_; }

private:
    void ShowTrigger();
    void StoreTrigger();
    void RefreshList();

    ITask& task_;
    bool persist_;
    std::vector<TASK_TRIGGER> triggers_;
    int current_ = -1;
    bool loading_ = false;
    QComboBox* list_;
    QPushButton* new_;
    QPushButton* delete_;
    QComboBox* type_;
    QSpinBox* hour_;
    QSpinBox* minute_;
    QSpinBox* interval_;
    QCheckBox* days_[7];
    QSpinBox* monthDay_;
    QLabel* summary_;
};

class SettingsTaskPage final : public PropertyPage {
public:
    SettingsTaskPage(ITask& task, bool persist);
    void OnInitDialog() override;
    bool OnApply() override;

private:
    ITask& task_;
    bool persist_;
    QCheckBox* deleteWhenDone_;
    QCheckBox* stopAfter_;
    QSpinBox* stopHours_;
    QSpinBox* stopMinutes_;
    QCheckBox* onlyIfIdle_;
    QSpinBox* idleMinutes_;
    QCheckBox* stopOnIdleEnd_;
    QCheckBox* noStartOnBatteries_;
    QCheckBox* stopOnBatteries_;
};

} // namespace platform::gui

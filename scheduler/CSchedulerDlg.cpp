/*
 * Shows the scheduled tasks that run the job program and opens a property sheet to edit one.
 * DoModal takes one of two paths after OnInitDialog succeeds: without a definition it fills and
 * runs the list, and with one it calls OnTimer, which finds or creates that definition's task and
 * opens only the sheet. Both paths meet in EditTask. The members selected_ and newTask_ carry
 * state between the steps: the name to reselect after a refill, and whether the sheet is for a
 * task just created.
 */
#include "scheduler/CSchedulerDlg.h"

#include "platform/Cp1252.h"
#include "platform/gui/FormRunner.h"
#include "platform/gui/Prompter.h"
#include "platform/gui/PropertySheet.h"
#include "platform/gui/StartupReport.h"
#include "platform/gui/TaskPages.h"
#include "scheduler/CConfigPage.h"
#include "scheduler/CInstallPaths.h"
#include "scheduler/JobParameters.h"
#include "scheduler/SchedulerImages.h"
#include "scheduler/SchedulerStrings.h"
#include "scheduler/TaskList.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using namespace scheduler;
using namespace platform;
using namespace platform::gui;

namespace {

// Program texts and task names are kept in code page 1252 while Qt works in Unicode. Text has to
// pass through Q on its way to a widget and through A on its way back, or accented letters are
// garbled.
QString Q(const std::string& cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}
std::string A(const QString& text) {
    return Utf8ToCp1252(text.toStdString());
}

} // namespace

CSchedulerDlg::CSchedulerDlg(std::string definition, std::string installInfoKey, QWidget* parent)
    : QDialog(parent), definition_(std::move(definition)), key_(std::move(installInfoKey)) {
    setWindowIcon(SchedulerIcon());
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(Q(LoadControlText(100, 101, "Select the scheduled task to edit.")), this);
    prompt_->setObjectName("101");
    list_ = new QListWidget(this);
    list_->setObjectName("102");
    layout->addWidget(prompt_);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    edit_ = new QPushButton(Q(LoadControlText(100, 103, "&Edit...")), this);
    edit_->setObjectName("103");
    delete_ = new QPushButton(Q(LoadControlText(100, 105, "&Delete")), this);
    delete_->setObjectName("105");
    close_ = new QPushButton(Q(LoadControlText(100, 2, "Close")), this);
    close_->setObjectName("2");
    buttons->addStretch();
    buttons->addWidget(edit_);
    buttons->addWidget(delete_);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    edit_->setDefault(true);
    setWindowTitle(Q(FormatId(40025, {LoadString(40003)})));
    resize(360, 260);

    connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(close_, &QPushButton::clicked, this, [this] { done(IDCANCEL); });

    // On failure task_ stays null. OnInitDialog then stops DoModal at once, so the handlers that
    // use task_ without a check are not reached from there.
    if (Failed(CreateTaskScheduler(&scheduler_)))
        unavailable_ = true;
    else
        task_ = std::make_unique<CScheduledTask>();
}

CSchedulerDlg::~CSchedulerDlg() = default;

// Returns 0 or the failure code when initialisation stops, IDCANCEL after a definition's sheet,
// and otherwise the result of the list window.
int CSchedulerDlg::DoModal() {
    int result = 0;
    if (!OnInitDialog(&result))
        return result;
    // A definition is scheduled on its sheet alone; the list window never shows.
    if (!definition_.empty()) {
        OnTimer();
        return IDCANCEL;
    }
    QTimer::singleShot(100, this, [this] { SaveWindowShot(this, "jobplan32"); });
    return RunModal(*this);
}

// The job program's path is checked in both modes, because the task list is matched against it and
// new tasks are set to run it. Only a failed list fill puts a nonzero value in result.
bool CSchedulerDlg::OnInitDialog(int* result) {
    *result = 0;
    if (unavailable_)
        return false;
    if (CInstallPaths(key_).GetJobRunPath().empty()) {
        const std::string product = LoadString(40003);
        MessageBox(this, FormatId(40029, {product, product}).c_str(), LoadString(40004).c_str(),
                   MB_OK | MB_ICONERROR);
        return false;
    }
    if (definition_.empty()) {
        SetTexts();
        HRESULT hr = FillTaskList();
        if (Failed(hr)) {
            *result = hr;
            return false;
        }
        return true;
    }
    return true;
}

void CSchedulerDlg::SetTexts() {
    const std::string product = LoadString(40003);
    setWindowTitle(Q(FormatId(40025, {product})));
    prompt_->setText(Q(FormatId(40020, {product})));
    close_->setText(Q(LoadString(40002)));
    edit_->setText(Q(LoadString(40036)));
    delete_->setText(Q(LoadString(40035)));
}

// Refills the list and restores the selection; it runs at start-up and again after an edit or a
// deletion.
HRESULT CSchedulerDlg::FillTaskList() {
    if (!scheduler_)
        return E_FAIL;
    // A trial enumeration comes before the list is cleared, so if the scheduler cannot enumerate,
    // the names already shown stay.
    std::unique_ptr<IEnumWorkItems> probe;
    HRESULT hr = scheduler_->Enum(&probe);
    if (Failed(hr))
        return hr;
    list_->clear();
    std::vector<std::string> names, damaged;
    hr = ListJobRunTasks(*scheduler_, CInstallPaths(key_).GetJobRunPath(), &names, &damaged);
    if (!damaged.empty() && !damagedNoticed_) {
        // Said once per run: each refill would say it again.
        damagedNoticed_ = true;
        const std::string folder = TasksFolder();
        // The literal is split after \xF1 because a hex escape takes in every hex digit that
        // follows, and the letters "ada" would be read as part of it.
        std::string text = "Las siguientes tareas programadas est\xE1n da\xF1"
                           "adas y no se "
                           "muestran:\n";
        for (const std::string& file : damaged)
            text += "\n" + folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + file;
        // During the first fill the window is not yet visible, so the message gets no parent.
        MessageBox(isVisible() ? this : nullptr, text.c_str(), LoadString(40034).c_str(),
                   MB_OK | MB_ICONWARNING);
    }
    // A sorted list box: each name goes after those that are not greater, case ignored.
    std::vector<std::string> keys;
    // The upper-cased names in keys run parallel to the list rows, so a position in one is the row
    // in the other. The names beta, Alpha, BETA go in at rows 0, 0 and 2, giving Alpha, beta,
    // BETA. The row must be computed before keys.insert, which invalidates the iterator.
    for (const std::string& name : names) {
        const std::string key = Cp1252UpperText(name);
        auto at = std::upper_bound(keys.begin(), keys.end(), key);
        list_->insertItem(static_cast<int>(at - keys.begin()), Q(name));
        keys.insert(at, key);
    }
    // Checked only now, so names gathered before a failure are still shown.
    if (Failed(hr))
        return hr;
    if (list_->count() > 0) {
        // Row 0 is the fallback when nothing was selected before or the remembered task is no
        // longer listed.
        int row = 0;
        if (!selected_.empty()) {
            for (int i = 0; i < list_->count(); ++i)
                if (Cp1252EqualCaseBlind(A(list_->item(i)->text()), selected_)) {
                    row = i;
                    break;
                }
        }
        list_->setCurrentRow(row);
        list_->setFocus();
        UpdateButtons(false);
    } else {
        UpdateButtons(true);
    }
    return S_OK;
}

// Applies the states chosen by TaskListButtons; Delete is never made the default button, whatever
// they say.
void CSchedulerDlg::UpdateButtons(bool listEmpty) {
    ButtonStates s = TaskListButtons(listEmpty);
    close_->setDefault(s.closeDefault);
    edit_->setDefault(s.editDefault);
    edit_->setEnabled(s.editEnabled);
    delete_->setDefault(false);
    delete_->setEnabled(s.deleteEnabled);
}

void CSchedulerDlg::UpdateSelectedFromList() {
    QListWidgetItem* item = list_->currentItem();
    selected_ = item ? A(item->text()) : std::string();
}

// Returns the task name held by the definition page once the sheet closes, or an empty string when
// the item or one of its two system pages cannot be obtained. The sheet's own result is not used,
// so a name comes back however it was closed.
std::string CSchedulerDlg::EditTask(const std::string& name) {
    // The activated item is kept in the member current_, so it outlives this call and is replaced
    // by the next activation.
    if (!scheduler_ || Failed(scheduler_->Activate(name, &current_)))
        return {};
    std::unique_ptr<PropertyPage> schedule, settings;
    if (Failed(GetTaskPage(*current_, TaskPageType::Schedule, true, &schedule)) ||
        Failed(GetTaskPage(*current_, TaskPageType::Settings, true, &settings)))
        return {};
    PropertySheet sheet(Q(LoadString(40006)), isVisible() ? this : nullptr);
    sheet.setWindowIcon(SchedulerIcon());
    auto* page = new CConfigPage(key_);
    page->SetTitle(Q(LoadString(40023)));
    page->SetNewTaskFlag(newTask_);
    // The page gets its values before the sheet runs. It must also still exist after DoModal,
    // because the return value is read from it.
    PrepareDefinitionPage(name, *page);
    sheet.AddPage(schedule.release());
    sheet.AddPage(settings.release());
    sheet.AddPage(page);
    sheet.resize(470, 430);
    QTimer::singleShot(100, &sheet, [&sheet] { SaveWindowShot(&sheet, "jobplan32-sheet"); });
    sheet.DoModal(0);
    return page->GetStartingTaskName();
}

// An existing task supplies its values from its stored parameters, and the definition name is set
// only if they contain one. A new task uses the command line's definition, with the prompt box on
// and the shutdown box off.
void CSchedulerDlg::PrepareDefinitionPage(const std::string& name, CConfigPage& page) {
    page.SetTaskName(name);
    if (!newTask_) {
        task_->LoadTask(name);
        const std::string parameters = task_->GetParameters();
        const std::string definition = ParseDefinitionArgument(parameters);
        if (!definition.empty())
            page.SetDefinitionName(definition);
        page.SetPromptBox(PromptFromParameters(parameters));
        page.SetShutdownBox(ShutdownFromParameters(parameters));
    } else {
        page.SetDefinitionName(definition_);
        page.SetPromptBox(true);
        page.SetShutdownBox(false);
    }
}

bool CSchedulerDlg::FindTaskForDefinition(const std::string& definition, std::string* name) {
    // The scheduler:: qualifier is needed: inside the class, the plain name would find this member
    // instead of the free function.
    return scheduler_ && scheduler::FindTaskForDefinition(
                             *scheduler_, CInstallPaths(key_).GetJobRunPath(), definition, name);
}

void CSchedulerDlg::OnTimer() {
    // One shot: a tick that arrives while the sheet of an earlier one is open does nothing.
    if (timerDone_)
        return;
    timerDone_ = true;
    CInstallPaths paths(key_);
    // The fields are set before the search because SaveNewTask writes them into the new item. If a
    // task is found instead, EditTask loads that task's own values over them.
    task_->SetParameters(NewTaskParameters(definition_));
    task_->SetWorkingFolder(paths.GetInstallPath());
    task_->SetProgram(paths.GetJobRunPath());
    std::string found;
    if (FindTaskForDefinition(definition_, &found)) {
        EditTask(found);
    } else {
        const std::string base = FormatId(40030, {LoadString(40003), definition_});
        if (!Failed(task_->SaveNewTask(base))) {
            const std::string used = task_->GetTaskName();
            // The names differ when base was already taken and SaveNewTask added a number, so the
            // user is told which name was used.
            if (used != base)
                MessageBox(this, FormatId(40031, {base, used}).c_str(), LoadString(40009).c_str(),
                           MB_OK | MB_ICONINFORMATION);
            // The flag covers only this one sheet; EditTask passes it to the page and
            // PrepareDefinitionPage uses it to pick the initial values.
            newTask_ = true;
            EditTask(used);
            newTask_ = false;
        }
    }
    done(IDCANCEL);
}

void CSchedulerDlg::OnEdit() {
    UpdateSelectedFromList();
    // The returned name replaces the selection, so the refill looks for the name the page reports.
    // An empty name means no sheet was shown or no name came back, and the list stays as it is.
    selected_ = EditTask(selected_);
    if (!selected_.empty())
        FillTaskList();
}

void CSchedulerDlg::OnDelete() {
    UpdateSelectedFromList();
    // With no row selected the name is empty, which DeleteTask refuses, so nothing happens. After
    // a deletion selected_ still holds the removed name; the refill does not find it and selects
    // the first row.
    if (!Failed(task_->DeleteTask(selected_)))
        FillTaskList();
}

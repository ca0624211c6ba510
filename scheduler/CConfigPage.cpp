/*
 * Lets the user edit a task's name and two switches while viewing the definition it runs. The
 * setters fill the members before OnInitDialog copies them into the controls; OnApply loads the
 * stored task, reads the controls back, sets parameters and name, and saves. startingName_ is the
 * name the task is stored under and moves only after a successful save, while taskName_ follows
 * the edit field. OnDestroy uses newTask_, cancelled_ and notSaved_ to decide what to report and
 * whether to delete the task.
 */
#include "scheduler/CConfigPage.h"

#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"
#include "scheduler/CInstallPaths.h"
#include "scheduler/DefinitionTree.h"
#include "scheduler/JobParameters.h"
#include "scheduler/SchedulerImages.h"
#include "scheduler/SchedulerStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace scheduler;
using namespace platform::gui;

namespace {

QString Q(const std::string& cp1252) {
    return QString::fromStdString(platform::Cp1252ToUtf8(cp1252));
}

// Dialog texts keep their '&' mnemonics; a label shows them as Qt does.
QString Label(const std::string& cp1252) {
    return Q(cp1252);
}

constexpr int kMaxName = 260;

} // namespace

CConfigPage::CConfigPage(std::string installInfoKey, QWidget* parent)
    : PropertyPage(Q(LoadString(40023)), parent), key_(std::move(installInfoKey)) {
    setObjectName("CConfigPage");
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameLabel_ = new QLabel(this);
    nameLabel_->setObjectName("131");
    name_ = new QLineEdit(this);
    name_->setObjectName("132");
    name_->setMaxLength(kMaxName);
    // The label's mnemonic moves the focus to the name field only through this link.
    nameLabel_->setBuddy(name_);
    nameRow->addWidget(nameLabel_);
    nameRow->addWidget(name_, 1);
    layout->addLayout(nameRow);

    group_ = new QGroupBox(this);
    group_->setObjectName("161");
    auto* grid = new QGridLayout(group_);
    imageLabel_ = new QLabel(group_);
    imageLabel_->setObjectName("165");
    image_ = new QLabel(group_);
    image_->setObjectName("164");
    image_->setFrameShape(QFrame::StyledPanel);
    image_->setFrameShadow(QFrame::Sunken);
    descriptionLabel_ = new QLabel(group_);
    descriptionLabel_->setObjectName("167");
    description_ = new QPlainTextEdit(group_);
    description_->setObjectName("173");
    description_->setReadOnly(true);
    description_->setMaximumHeight(60);
    tree_ = new QTreeWidget(group_);
    tree_->setObjectName("163");
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setDragEnabled(false);
    grid->addWidget(tree_, 0, 0, 4, 1);
    grid->addWidget(imageLabel_, 0, 1);
    grid->addWidget(image_, 1, 1);
    grid->addWidget(descriptionLabel_, 2, 1);
    grid->addWidget(description_, 3, 1);
    layout->addWidget(group_, 1);

    promptBox_ = new QCheckBox(this);
    promptBox_->setObjectName("137");
    shutdownBox_ = new QCheckBox(this);
    shutdownBox_->setObjectName("138");
    // The template's own texts, until SetControlTexts puts the string table's in place.
    nameLabel_->setText(Q(LoadControlText(160, 131, "&Task name:")));
    group_->setTitle(Q(LoadControlText(160, 161, "Definition")));
    imageLabel_->setText(Q(LoadControlText(160, 165, "Image file name:")));
    descriptionLabel_->setText(Q(LoadControlText(160, 167, "Image description:")));
    promptBox_->setText(Q(LoadControlText(160, 137, "&Prompt before rebooting")));
    shutdownBox_->setText(Q(LoadControlText(160, 138, "&Wait until shutdown")));
    layout->addWidget(promptBox_);
    layout->addWidget(shutdownBox_);

    // Compared with the last name taken over, so typing the old name back doesn't mark the page; a
    // mark already set stays.
    QObject::connect(name_, &QLineEdit::textChanged, this, [this] {
        if (EditText() != taskName_)
            SetModified();
    });
    QObject::connect(promptBox_, &QCheckBox::clicked, this, [this] {
        if (promptBox_->isChecked() != prompt_)
            SetModified();
    });
    QObject::connect(shutdownBox_, &QCheckBox::clicked, this, [this] {
        if (shutdownBox_->isChecked() != shutdown_)
            SetModified();
    });
}

// Both names start equal and part when an apply reads the edit field; OnApply leaves them equal
// again whether it succeeds or fails.
void CConfigPage::SetTaskName(const std::string& name) {
    taskName_ = name;
    startingName_ = name;
}

// The cut counts UTF-16 units and comes before the conversion to code page 1252.
std::string CConfigPage::EditText() const {
    return platform::Utf8ToCp1252(name_->text().left(kMaxName).toStdString());
}

// The blockers keep the filling of the controls from counting as an edit. SetControlTexts has to
// run before ShowDefinition, because it clears the image name and description that ShowDefinition
// fills in.
void CConfigPage::OnInitDialog() {
    // Data exchange into the controls.
    const QSignalBlocker a(name_), b(promptBox_), c(shutdownBox_);
    name_->setText(Q(taskName_));
    promptBox_->setChecked(prompt_);
    shutdownBox_->setChecked(shutdown_);
    SetControlTexts();
    ShowDefinition();
}

void CConfigPage::SetControlTexts() {
    nameLabel_->setText(Label(LoadString(40038)));
    std::string group = LoadString(40021);
    if (!definition_.empty())
        group += " - " + definition_;
    group_->setTitle(Q(group));
    imageLabel_->setText(Q(LoadString(40008)));
    descriptionLabel_->setText(Q(LoadString(40007)));
    image_->clear();
    description_->clear();
    promptBox_->setText(Label(FormatId(40037, {LoadString(40003)})));
    shutdownBox_->setText(Label(FormatId(40039, {LoadString(40003)})));
    QPalette palette = tree_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    tree_->setPalette(palette);
}

// Reads the file only when the name differs from the one last shown; both start empty, so a page
// without a definition reads nothing.
void CConfigPage::ShowDefinition() {
    if (definition_ == definitionShown_)
        return;
    definitionShown_ = definition_;
    tree_->clear();
    const std::string path =
        CInstallPaths(key_).GetDefinitionsFolder(false) + "\\" + definition_ + ".trd";
    DefinitionView view = ReadDefinitionView(path);
    QTreeWidgetItem* root = nullptr;
    QTreeWidgetItem* disk = nullptr;
    // Levels turn the flat list into a tree: 0 starts a root, 1 a disk under it, and anything
    // deeper goes under the latest disk, or under the root while there is none. Levels 0, 1, 2, 2,
    // 1, 2 give a root with two disks, the first holding two nodes and the second one.
    for (const TreeItem& item : view.items) {
        QTreeWidgetItem* node = nullptr;
        if (item.level == 0) {
            node = root = new QTreeWidgetItem(tree_);
        } else if (item.level == 1) {
            node = new QTreeWidgetItem(root);
            disk = node;
        } else {
            node = new QTreeWidgetItem(disk ? disk : root);
            if (disk)
                disk->setExpanded(true);
        }
        node->setText(0, Q(item.text));
        node->setIcon(0, QIcon(SchedulerBitmap(item.image)));
    }
    if (root)
        root->setExpanded(true);
    // Items that came back stay in the tree even when loaded is false; only the image name and
    // description are left out.
    if (!view.loaded)
        return;
    image_->setText(Q(view.imageFile));
    description_->setPlainText(Q(view.description));
}

void CConfigPage::ExchangeFromControls() {
    prompt_ = promptBox_->isChecked();
    shutdown_ = shutdownBox_->isChecked();
    taskName_ = EditText();
}

bool CConfigPage::OnApply() {
    // Loaded by startingName_, because until SaveTask succeeds the task is stored under that name,
    // whatever the edit field says.
    task_.LoadTask(startingName_);
    ExchangeFromControls();
    task_.SetParameters(BuildJobParameters(definition_, prompt_, shutdown_));
    task_.SetTaskName(taskName_);
    taskName_ = TrimLeft(TrimRight(taskName_));
    unsigned message = 0;
    std::vector<std::string> args;
    // taskName_ is trimmed by now, so a name of blanks alone is refused here and nothing is saved.
    if (taskName_.empty()) {
        message = 40019;
    } else {
        HRESULT hr = task_.SaveTask(startingName_);
        // The two specific codes are tested before the general failure, so each gets its own
        // message.
        if (hr == kTaskExists) {
            message = 40032;
            args = {taskName_};
        } else if (hr == kTaskNoTrigger) {
            message = 40018;
        } else if (platform::Failed(hr)) {
            message = 40028;
            args = {taskName_};
        }
    }
    if (message != 0) {
        MessageBox(this, FormatId(message, args).c_str(), LoadString(40034).c_str(),
                   MB_OK | MB_ICONWARNING);
        // The member goes back to the stored name while the field keeps what was typed, ready to
        // be corrected; notSaved_ and startingName_ stay as they were.
        taskName_ = startingName_;
        name_->setFocus();
        return false;
    }
    // From here the next apply loads the task by its new name, and OnDestroy no longer deletes it.
    startingName_ = taskName_;
    notSaved_ = false;
    return true;
}

void CConfigPage::OnCancel() {
    cancelled_ = true;
}

// Touches only a task made for this sheet. An apply that succeeded has cleared notSaved_, so a
// cancel afterwards keeps the task; a cancel without one deletes it under startingName_.
void CConfigPage::OnDestroy() {
    if (!newTask_)
        return;
    if (!cancelled_)
        MessageBox(this, FormatId(40027, {taskName_}).c_str(), LoadString(40009).c_str(),
                   MB_OK | MB_ICONINFORMATION);
    if (notSaved_)
        task_.DeleteTask(startingName_);
}

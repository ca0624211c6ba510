/*
 * Edits a work item through two property pages that read it in OnInitDialog and write it back in
 * OnApply. The schedule page works on its own copy of the triggers: current_ is the selected one,
 * ShowTrigger moves it into the widgets and StoreTrigger moves the widgets back into it. While
 * code fills those widgets, loading_ silences their signals, so only the user's edits reach the
 * copy. The settings page has no such copy; its widgets hold the pending values until they are
 * applied.
 */
#include "platform/gui/TaskPages.h"

#include "platform/Cp1252.h"
#include "platform/TaskTriggerText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace platform::gui {
namespace {

// QString::fromStdString reads UTF-8, so code page 1252 text has to be converted first or its
// accented letters would be garbled.
QString Text(const std::string& cp1252) {
    return QString::fromStdString(Cp1252ToUtf8(cp1252));
}

// The parent owns the widget. The range also clamps setValue, and the casts and shifts made from
// these values later rely on it.
QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    return s;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

// The run time that stands for no limit; the settings page shows it as an unchecked stopAfter_.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

} // namespace

// On an unknown type *page is left as it was; otherwise the caller owns the new page, which still
// has to be filled by OnInitDialog.
HRESULT GetTaskPage(ITask& task, TaskPageType type, bool persist,
                    std::unique_ptr<PropertyPage>* page) {
    if (type == TaskPageType::Schedule)
        *page = std::make_unique<ScheduleTaskPage>(task, persist);
    else if (type == TaskPageType::Settings)
        *page = std::make_unique<SettingsTaskPage>(task, persist);
    else
        return E_INVALIDARG;
    return S_OK;
}

// Builds the widgets and connects them last, since filling type_ already changes its index and
// would otherwise fire the handler before the page has any trigger.
ScheduleTaskPage::ScheduleTaskPage(ITask& task, bool persist)
    : PropertyPage("Programación"), task_(task), persist_(persist) {
    setObjectName("ScheduleTaskPage");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    list_ = new QComboBox(this);
    list_->setObjectName("cboTriggers");
    list_->setMinimumWidth(260);
    new_ = new QPushButton("&Nueva", this);
    new_->setObjectName("btnNew");
    delete_ = new QPushButton("&Eliminar", this);
    delete_->setObjectName("btnDelete");
    top->addWidget(list_, 1);
    top->addWidget(new_);
    top->addWidget(delete_);
    layout->addLayout(top);

    auto* form = new QFormLayout;
    type_ = new QComboBox(this);
    type_->setObjectName("cboType");
    // The trigger type travels as item data, so the order of the entries need not match the type
    // numbers.
    for (std::uint32_t t : ScheduleTypes())
        type_->addItem(Text(ScheduleTypeName(t)), static_cast<int>(t));
    form->addRow("&Programar tarea:", type_);
    auto* time = new QHBoxLayout;
    hour_ = Spin(this, "spnHour", 0, 23);
    minute_ = Spin(this, "spnMinute", 0, 59);
    time->addWidget(hour_);
    time->addWidget(new QLabel(":", this));
    time->addWidget(minute_);
    time->addStretch();
    form->addRow("Hora de inicio:", time);
    interval_ = Spin(this, "spnInterval", 1, 999);
    form->addRow("&Cada (días o semanas):", interval_);
    auto* days = new QHBoxLayout;
    const char* const names[7] = {"Dom", "Lun", "Mar", "Mié", "Jue", "Vie", "Sáb"};
    // The loop index is also the bit number in the weekly day mask: Sunday is bit 0 and Saturday
    // bit 6.
    for (int d = 0; d < 7; ++d) {
        days_[d] = Check(this, ("chkDay" + std::to_string(d)).c_str(), QString::fromUtf8(names[d]));
        days->addWidget(days_[d]);
    }
    form->addRow("Días de la semana:", days);
    monthDay_ = Spin(this, "spnMonthDay", 1, 31);
    form->addRow("Día del &mes:", monthDay_);
    layout->addLayout(form);
    summary_ = new QLabel(this);
    summary_->setObjectName("lblSummary");
    summary_->setFrameShape(QFrame::Panel);
    summary_->setFrameShadow(QFrame::Sunken);
    layout->addWidget(summary_);
    layout->addStretch();

    // Nothing has to be saved when the selection moves, because each edit was stored in its
    // trigger as it was made.
    QObject::connect(list_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (loading_)
            return;
        current_ = index;
        ShowTrigger();
    });
    QObject::connect(new_, &QPushButton::clicked, this, [this] {
        std::uint16_t index = 0;
        // The item makes the default trigger; the page keeps its own list until apply.
        if (Failed(task_.CreateTrigger(&index)))
            return;
        TASK_TRIGGER t;
        task_.GetTrigger(index, &t);
        task_.DeleteTrigger(index);
        triggers_.push_back(t);
        // The new trigger is the last one: with three in the list, current_ becomes 2. It is set
        // before RefreshList, which selects by it.
        current_ = static_cast<int>(triggers_.size()) - 1;
        RefreshList();
        SetModified();
    });
    QObject::connect(delete_, &QPushButton::clicked, this, [this] {
        if (current_ < 0)
            return;
        triggers_.erase(triggers_.begin() + current_);
        // Selection goes back to the first trigger, or to -1 when none is left, which makes
        // ShowTrigger disable the editors.
        current_ = triggers_.empty() ? -1 : 0;
        RefreshList();
        SetModified();
    });
    // One handler serves all the editors: it stores every field of the selected trigger, then
    // renews its summary in the list and in the label. Setting the item's text keeps the
    // selection, so a full RefreshList is not needed.
    auto changed = [this] {
        if (loading_ || current_ < 0)
            return;
        StoreTrigger();
        loading_ = true;
        list_->setItemText(current_, QString::number(current_ + 1) + ". " +
                                         Text(TriggerSummary(triggers_[current_])));
        summary_->setText(Text(TriggerSummary(triggers_[current_])));
        loading_ = false;
        SetModified();
    };
    QObject::connect(type_, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox* s : {hour_, minute_, interval_, monthDay_})
        QObject::connect(s, &QSpinBox::valueChanged, this, changed);
    for (QCheckBox* c : days_)
        QObject::connect(c, &QCheckBox::toggled, this, changed);
}

// Starts again from the item, so edits not yet applied are dropped. Filling the widgets does not
// mark the page modified, because the handlers return early while loading_ is set.
void ScheduleTaskPage::OnInitDialog() {
    triggers_.clear();
    std::uint16_t count = 0;
    if (!Failed(task_.GetTriggerCount(&count)))
        for (std::uint16_t i = 0; i < count; ++i) {
            TASK_TRIGGER t;
            if (!Failed(task_.GetTrigger(i, &t)))
                triggers_.push_back(t);
        }
    current_ = triggers_.empty() ? -1 : 0;
    RefreshList();
}

void ScheduleTaskPage::RefreshList() {
    // clear() and the first addItem move the combo box's index to -1 and then 0. Unsilenced, those
    // signals would overwrite current_ before it is used to restore the selection.
    loading_ = true;
    list_->clear();
    for (std::size_t i = 0; i < triggers_.size(); ++i)
        list_->addItem(QString::number(i + 1) + ". " + Text(TriggerSummary(triggers_[i])));
    if (current_ >= 0)
        list_->setCurrentIndex(current_);
    loading_ = false;
    // Called directly because the selection handler was silenced above.
    ShowTrigger();
}

void ScheduleTaskPage::ShowTrigger() {
    // False for -1, the value current_ has while there are no triggers; the editors are then
    // disabled and keep their last values.
    const bool has = current_ >= 0 && current_ < static_cast<int>(triggers_.size());
    for (QWidget* w :
         std::initializer_list<QWidget*>{type_, hour_, minute_, interval_, monthDay_, delete_})
        w->setEnabled(has);
    for (QCheckBox* c : days_)
        c->setEnabled(has);
    if (!has) {
        summary_->setText("No se ha programado esta tarea.");
        return;
    }
    // Each setter below can fire the change handler. Without the flag, the first one would make
    // StoreTrigger write the previous trigger's widget values into the very trigger that t refers
    // to, before the rest of it had been shown.
    loading_ = true;
    const TASK_TRIGGER& t = triggers_[current_];
    // A type missing from the list shows as the first entry; the trigger itself keeps its type as
    // long as nothing is edited.
    int typeIndex = type_->findData(static_cast<int>(t.TriggerType));
    type_->setCurrentIndex(typeIndex < 0 ? 0 : typeIndex);
    hour_->setValue(t.wStartHour);
    minute_->setValue(t.wStartMinute);
    // Type[0] is an interval only for daily and weekly triggers; for a monthly one it holds day
    // bits, so other types show 1. A stored 0 is raised to 1.
    interval_->setValue(t.TriggerType == TASK_TIME_TRIGGER_DAILY ||
                                t.TriggerType == TASK_TIME_TRIGGER_WEEKLY
                            ? std::max<int>(1, t.Type[0])
                            : 1);
    // Bit d of Type[1] is day d: a mask of 0x22 has bits 1 and 5 set and checks Lun and Vie.
    for (int d = 0; d < 7; ++d)
        days_[d]->setChecked(t.TriggerType == TASK_TIME_TRIGGER_WEEKLY && (t.Type[1] & (1u << d)));
    // Days 1 to 16 are the bits of Type[0] and days 17 to 31 the low bits of Type[1]. With Type[0]
    // 0 and Type[1] 0x0008 the joined mask has bit 19 set, which gives day 20. The lowest set day
    // is the one shown, and 1 when no bit is set.
    int monthDay = 1;
    if (t.TriggerType == TASK_TIME_TRIGGER_MONTHLYDATE)
        for (int d = 0; d < 31; ++d)
            if ((t.Type[0] | static_cast<std::uint32_t>(t.Type[1]) << 16) & (1u << d)) {
                monthDay = d + 1;
                break;
            }
    monthDay_->setValue(monthDay);
    summary_->setText(Text(TriggerSummary(t)));
    loading_ = false;
}

// Needs a valid current_, which the change handler checks before it calls. The reverse of
// ShowTrigger.
void ScheduleTaskPage::StoreTrigger() {
    TASK_TRIGGER& t = triggers_[current_];
    const std::uint32_t type = static_cast<std::uint32_t>(type_->currentData().toInt());
    // The Type words mean different things for each type: Type[1] is a weekday mask for weekly
    // triggers but the upper month days for monthly ones. They are cleared on a change of type so
    // that no old bits are read in the new sense. With the type unchanged, words that no branch
    // below writes are kept.
    if (type != t.TriggerType)
        t.Type = {};
    t.TriggerType = type;
    t.wStartHour = static_cast<std::uint16_t>(hour_->value());
    t.wStartMinute = static_cast<std::uint16_t>(minute_->value());
    if (type == TASK_TIME_TRIGGER_DAILY) {
        t.Type[0] = static_cast<std::uint16_t>(interval_->value());
    } else if (type == TASK_TIME_TRIGGER_WEEKLY) {
        t.Type[0] = static_cast<std::uint16_t>(interval_->value());
        std::uint16_t mask = 0;
        for (int d = 0; d < 7; ++d)
            if (days_[d]->isChecked())
                mask = static_cast<std::uint16_t>(mask | 1u << d);
        t.Type[1] = mask;
    } else if (type == TASK_TIME_TRIGGER_MONTHLYDATE) {
        // Day 20 gives bit 19, 0x80000, which splits into Type[0] 0 and Type[1] 0x0008. The spin
        // box's range of 1 to 31 keeps the shift between 0 and 30.
        std::uint32_t bit = 1u << (monthDay_->value() - 1);
        t.Type[0] = static_cast<std::uint16_t>(bit);
        t.Type[1] = static_cast<std::uint16_t>(bit >> 16);
        t.Type[2] = 0x0FFF; // every month
    }
}

bool ScheduleTaskPage::OnApply() {
    // An unchanged page writes nothing: after a rename its item's file is no longer the task's.
    if (!IsModified())
        return true;
    // The item's triggers are replaced as a whole, so no track is kept of which ones were edited,
    // added or deleted.
    std::uint16_t count = 0;
    if (Failed(task_.GetTriggerCount(&count)))
        return false;
    // Goes from the last index down to 0, so a deletion that renumbers the triggers after it
    // cannot shift the ones still to go.
    while (count > 0)
        if (Failed(task_.DeleteTrigger(--count)))
            return false;
    for (const TASK_TRIGGER& t : triggers_) {
        std::uint16_t index = 0;
        if (Failed(task_.CreateTrigger(&index)) || Failed(task_.SetTrigger(index, t)))
            return false;
    }
    // Without persist the changes stay in the item object, and saving it is left to its holder.
    return !persist_ || !Failed(task_.Save(nullptr, false));
}

// Builds three groups of widgets, whose contents come from OnInitDialog. Unlike the schedule
// page's editors, these signal only that something changed; the values are read from the widgets
// in OnApply.
SettingsTaskPage::SettingsTaskPage(ITask& task, bool persist)
    : PropertyPage("Configuración"), task_(task), persist_(persist) {
    setObjectName("SettingsTaskPage");
    auto* layout = new QVBoxLayout(this);
    auto* done = new QGroupBox("Tarea programada completada", this);
    auto* doneLayout = new QVBoxLayout(done);
    deleteWhenDone_ = Check(done, "chkDeleteWhenDone",
                            "&Eliminar la tarea si no está programada para volver a ejecutarse.");
    doneLayout->addWidget(deleteWhenDone_);
    auto* stop = new QHBoxLayout;
    stopAfter_ = Check(done, "chkStopAfter", "&Detener la tarea si se ejecuta durante:");
    stopHours_ = Spin(done, "spnStopHours", 0, 999);
    stopMinutes_ = Spin(done, "spnStopMinutes", 0, 59);
    stop->addWidget(stopAfter_);
    stop->addWidget(stopHours_);
    stop->addWidget(new QLabel("horas", done));
    stop->addWidget(stopMinutes_);
    stop->addWidget(new QLabel("minutos", done));
    doneLayout->addLayout(stop);
    layout->addWidget(done);

    auto* idle = new QGroupBox("Tiempo de inactividad", this);
    auto* idleLayout = new QVBoxLayout(idle);
    auto* wait = new QHBoxLayout;
    onlyIfIdle_ = Check(idle, "chkOnlyIfIdle",
                        "&Sólo iniciar la tarea si el equipo ha estado inactivo al menos:");
    idleMinutes_ = Spin(idle, "spnIdleMinutes", 1, 999);
    wait->addWidget(onlyIfIdle_);
    wait->addWidget(idleMinutes_);
    wait->addWidget(new QLabel("minutos", idle));
    idleLayout->addLayout(wait);
    stopOnIdleEnd_ =
        Check(idle, "chkStopOnIdleEnd", "D&etener la tarea si el equipo deja de estar inactivo.");
    idleLayout->addWidget(stopOnIdleEnd_);
    layout->addWidget(idle);

    auto* power = new QGroupBox("Administración de energía", this);
    auto* powerLayout = new QVBoxLayout(power);
    noStartOnBatteries_ = Check(power, "chkNoStartOnBatteries",
                                "&No iniciar la tarea si el equipo funciona con baterías.");
    stopOnBatteries_ =
        Check(power, "chkStopOnBatteries", "Detener la tarea si se inicia el modo de &batería.");
    powerLayout->addWidget(noStartOnBatteries_);
    powerLayout->addWidget(stopOnBatteries_);
    layout->addWidget(power);
    layout->addStretch();

    // Any edit counts, even to a number whose check box is off.
    for (QCheckBox* c : {deleteWhenDone_, stopAfter_, onlyIfIdle_, stopOnIdleEnd_,
                         noStartOnBatteries_, stopOnBatteries_})
        QObject::connect(c, &QCheckBox::toggled, this, [this] { SetModified(); });
    for (QSpinBox* s : {stopHours_, stopMinutes_, idleMinutes_})
        QObject::connect(s, &QSpinBox::valueChanged, this, [this] { SetModified(); });
}

void SettingsTaskPage::OnInitDialog() {
    // Starting values in case a getter writes nothing: no run limit and an idle wait of 10
    // minutes.
    std::uint32_t flags = 0, runTime = kInfinite;
    std::uint16_t idle = 10, deadline = 60;
    task_.GetFlags(&flags);
    task_.GetMaxRunTime(&runTime);
    task_.GetIdleWait(&idle, &deadline);
    // Showing the item's values is no change of the user's.
    const QSignalBlocker b1(deleteWhenDone_), b2(stopAfter_), b3(stopHours_), b4(stopMinutes_),
        b5(onlyIfIdle_), b6(idleMinutes_), b7(stopOnIdleEnd_), b8(noStartOnBatteries_),
        b9(stopOnBatteries_);
    deleteWhenDone_->setChecked(flags & TASK_FLAG_DELETE_WHEN_DONE);
    stopAfter_->setChecked(runTime != kInfinite);
    // Without a limit the boxes are filled with 72 hours, ready for a user who checks stopAfter_.
    // Otherwise milliseconds become whole minutes: 5400000 gives 90, shown as 1 hour and 30
    // minutes, and a part of a minute is dropped.
    const std::uint32_t minutes = runTime == kInfinite ? 72 * 60 : runTime / 60000;
    stopHours_->setValue(static_cast<int>(std::min<std::uint32_t>(minutes / 60, 999)));
    stopMinutes_->setValue(static_cast<int>(minutes % 60));
    onlyIfIdle_->setChecked(flags & TASK_FLAG_START_ONLY_IF_IDLE);
    // An idle wait of 0 shows as 1, the least the spin box allows.
    idleMinutes_->setValue(std::max<int>(1, idle));
    stopOnIdleEnd_->setChecked(flags & TASK_FLAG_KILL_ON_IDLE_END);
    noStartOnBatteries_->setChecked(flags & TASK_FLAG_DONT_START_IF_ON_BATTERIES);
    stopOnBatteries_->setChecked(flags & TASK_FLAG_KILL_IF_GOING_ON_BATTERIES);
}

bool SettingsTaskPage::OnApply() {
    if (!IsModified())
        return true;
    // Flags and deadline are read from the item first, so flag bits this page does not show, and
    // the deadline it has no widget for, are written back unchanged.
    std::uint32_t flags = 0;
    std::uint16_t idle = 0, deadline = 60;
    if (Failed(task_.GetFlags(&flags)) || Failed(task_.GetIdleWait(&idle, &deadline)))
        return false;
    // Touches one bit and leaves the rest: 0x06 with bit 0x02 turned off becomes 0x04.
    auto set = [&flags](std::uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; };
    set(TASK_FLAG_DELETE_WHEN_DONE, deleteWhenDone_->isChecked());
    set(TASK_FLAG_START_ONLY_IF_IDLE, onlyIfIdle_->isChecked());
    set(TASK_FLAG_KILL_ON_IDLE_END, stopOnIdleEnd_->isChecked());
    set(TASK_FLAG_DONT_START_IF_ON_BATTERIES, noStartOnBatteries_->isChecked());
    set(TASK_FLAG_KILL_IF_GOING_ON_BATTERIES, stopOnBatteries_->isChecked());
    // The cast comes before the multiplication by 60000 because the product can exceed a signed
    // int. The largest entry, 999 hours 59 minutes, is 59999 minutes or 3599940000 ms, which fits
    // 32 bits and stays below kInfinite.
    const std::uint32_t runTime =
        stopAfter_->isChecked()
            ? static_cast<std::uint32_t>(stopHours_->value() * 60 + stopMinutes_->value()) * 60000
            : kInfinite;
    // Stops at the first call that fails, so the item is saved only after all three were accepted.
    if (Failed(task_.SetFlags(flags)) || Failed(task_.SetMaxRunTime(runTime)) ||
        Failed(task_.SetIdleWait(static_cast<std::uint16_t>(idleMinutes_->value()), deadline)))
        return false;
    return !persist_ || !Failed(task_.Save(nullptr, false));
}

} // namespace platform::gui

/*
 * Turns a message box call into a Prompt and gets an answer code for it from a person, a script
 * file or a test's queue. MessageBox builds the prompt with PromptFromFlags and gives it to the
 * prompter that CurrentPrompter picks. FillBox builds the Qt box both for asking and for pictures.
 * Prompt texts stay in code page 1252 until they go to Qt or into the script's record, where they
 * become UTF-8.
 */
#include "platform/gui/Prompter.h"

#include "platform/Cp1252.h"
#include "platform/gui/UiScript.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace platform::gui {
namespace {

struct AnswerText {
    int answer;
    const char* name;
    const char* caption; // UTF-8
};
// Ties each answer code to its script name and caption, for lookups in both directions. The
// accented letter is written as its UTF-8 bytes, so it does not depend on the encoding of the
// source.
constexpr AnswerText kAnswers[] = {
    {IDOK, "OK", "Aceptar"},
    {IDCANCEL, "Cancel", "Cancelar"},
    {IDABORT, "Abort", "Anular"},
    {IDRETRY, "Retry", "Reintentar"},
    {IDIGNORE, "Ignore", "Omitir"},
    {IDYES, "Yes", "S\xC3\xAD"},
    {IDNO, "No", "No"},
};

QString FromCp1252(const std::string& text) {
    return QString::fromStdString(Cp1252ToUtf8(text));
}

const char* IconName(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Error:
        return "error";
    case PromptIcon::Question:
        return "question";
    case PromptIcon::Warning:
        return "warning";
    case PromptIcon::Information:
        return "information";
    default:
        return "none";
    }
}

// The box of a prompt with its buttons; each button with the answer it gives.
std::vector<std::pair<QAbstractButton*, int>> FillBox(QMessageBox& box, const Prompt& prompt) {
    // Indexed by the value of PromptIcon, so both lists must keep the same order: Warning is 3 and
    // icons[3] is the warning icon.
    static const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical,
                                              QMessageBox::Question, QMessageBox::Warning,
                                              QMessageBox::Information};
    box.setIcon(icons[static_cast<int>(prompt.icon)]);
    box.setWindowTitle(FromCp1252(prompt.caption));
    box.setText(FromCp1252(prompt.text));
    std::vector<std::pair<QAbstractButton*, int>> buttons;
    for (const PromptButton& b : prompt.buttons) {
        // Standard captions are UTF-8 already, while a prompt's own are code page 1252; converting
        // "Sí" a second time would garble it.
        QString caption = b.caption.empty() ? QString::fromStdString(StandardCaption(b.answer))
                                            : FromCp1252(b.caption);
        bool rejects = b.answer == IDCANCEL;
        QPushButton* button =
            box.addButton(caption, rejects ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        buttons.emplace_back(button, b.answer);
        if (b.answer == prompt.defaultAnswer)
            box.setDefaultButton(button);
        // Makes Escape and the window's close button give Cancel.
        if (rejects)
            box.setEscapeButton(button);
    }
    return buttons;
}

// With JT_UI_SHOTS naming a folder, a scripted program saves a picture of each message box
// there (01-message.png, 02-message.png, ...) for people to look at.
void SaveShot(const Prompt& prompt, QWidget* parent) {
    const char* folder = std::getenv("JT_UI_SHOTS");
    if (!folder || !*folder || !QApplication::instance())
        return;
    // Counts on over the whole run of the program, so later boxes do not overwrite earlier
    // pictures.
    static int count = 0;
    QMessageBox box(parent);
    FillBox(box, prompt);
    // Shown without exec, so nobody has to close it; events are processed to get it painted before
    // the grab.
    box.show();
    QApplication::processEvents();
    char name[32];
    std::snprintf(name, sizeof name, "/%02d-message.png", ++count);
    box.grab().save(QString::fromStdString(folder + std::string(name)), "PNG");
    box.hide();
}

// Message boxes as Qt shows them.
class QtPrompter final : public Prompter {
public:
    int Ask(const Prompt& prompt, QWidget* parent) override {
        QMessageBox box(parent);
        const auto buttons = FillBox(box, prompt);
        box.exec();
        for (const auto& [button, answer] : buttons)
            if (box.clickedButton() == button)
                return answer;
        // Reached when the box ended without a click on a listed button, for example closed by
        // code; the answer is Cancel even if the prompt offers no such button.
        return IDCANCEL;
    }
};

// Answers from the JT_UI_SCRIPT file.
class ScriptFilePrompter final : public Prompter {
public:
    int Ask(const Prompt& prompt, QWidget* parent) override {
        SaveShot(prompt, parent);
        UiScript* script = UiScript::FromEnvironment();
        // With no answer in the script the default one is given and the record marked. A yes/no
        // question then ends in "buttons=Yes,No default=Yes answer=Yes unscripted".
        std::optional<int> scripted = script->NextMessage();
        int answer = scripted ? *scripted : prompt.defaultAnswer;
        std::string buttons;
        for (const PromptButton& b : prompt.buttons) {
            if (!buttons.empty())
                buttons += ',';
            buttons += AnswerName(b.answer);
        }
        script->Record("message caption=" + RecordQuote(Cp1252ToUtf8(prompt.caption)) + " text=" +
                       RecordQuote(Cp1252ToUtf8(prompt.text)) + " icon=" + IconName(prompt.icon) +
                       " buttons=" + buttons + " default=" + AnswerName(prompt.defaultAnswer) +
                       " answer=" + AnswerName(answer) + (scripted ? "" : " unscripted"));
        return answer;
    }
};

Prompter* g_prompter = nullptr;

} // namespace

// The lowest hex digit of flags picks the buttons, the next the icon, the third the default
// button. 0x124 gives Yes and No (4), the question icon (0x20) and the second button, No, as
// default (1).
Prompt PromptFromFlags(const char* text, const char* caption, std::uint32_t flags) {
    // The position of a set is its flag value, MB_OK (0) to MB_RETRYCANCEL (5), so the order must
    // stay. Higher values fall back to OK alone.
    static const std::vector<int> sets[] = {
        {IDOK},        {IDOK, IDCANCEL},   {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
    Prompt p;
    p.text = text ? text : "";
    // A null caption becomes "Error", as in the Win32 call; an empty one stays empty.
    p.caption = caption ? caption : "Error";
    std::uint32_t set = flags & 0xF;
    for (int answer : sets[set < 6 ? set : 0])
        p.buttons.push_back(PromptButton{answer, ""});
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        p.icon = PromptIcon::Error;
        break;
    case MB_ICONQUESTION:
        p.icon = PromptIcon::Question;
        break;
    case MB_ICONWARNING:
        p.icon = PromptIcon::Warning;
        break;
    case MB_ICONINFORMATION:
        p.icon = PromptIcon::Information;
        break;
    default:
        break;
    }
    std::size_t def = (flags >> 8) & 0xF;
    // A default past the last button falls back to the first: MB_YESNO with MB_DEFBUTTON3 gives
    // index 2 of two buttons, so Yes.
    p.defaultAnswer = p.buttons[def < p.buttons.size() ? def : 0].answer;
    return p;
}

std::string StandardCaption(int answer) {
    for (const AnswerText& a : kAnswers)
        if (a.answer == answer)
            return a.caption;
    return std::to_string(answer);
}

std::string AnswerName(int answer) {
    for (const AnswerText& a : kAnswers)
        if (a.answer == answer)
            return a.name;
    return std::to_string(answer);
}

int AnswerFromName(const std::string& name) {
    for (const AnswerText& a : kAnswers)
        if (Cp1252EqualCaseBlind(name, a.name))
            return a.answer;
    // Nine digits at most keep stoi within a 32-bit int (999999999 fits). A sign is not a digit,
    // so negative numbers are refused as well.
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(name);
}

Prompter& CurrentPrompter() {
    if (g_prompter)
        return *g_prompter;
    if (UiScript::FromEnvironment()) {
        static ScriptFilePrompter scripted;
        return scripted;
    }
    static QtPrompter qt;
    return qt;
}

// The caller should put the returned prompter back when done, as ScopedPrompter does.
Prompter* SetPrompter(Prompter* prompter) {
    Prompter* previous = g_prompter;
    g_prompter = prompter;
    return previous;
}

int MessageBox(QWidget* parent, const char* text, const char* caption, std::uint32_t flags) {
    return CurrentPrompter().Ask(PromptFromFlags(text, caption, flags), parent);
}

// The prompt is recorded whether or not an answer is queued. With one answer, IDNO, and two
// prompts, the first gets 7, the second its own default, and Unanswered() is 1.
int ScriptedPrompter::Ask(const Prompt& prompt, QWidget*) {
    prompts_.push_back(prompt);
    if (next_ < answers_.size())
        return answers_[next_++];
    ++unanswered_;
    return prompt.defaultAnswer;
}

} // namespace platform::gui

#pragma once
// The one replaceable prompter: every message box and modal question of the window programs
// goes through it (MessageBox below), so tests answer them and read what was asked.
//
// In force, first match wins: a prompter a test set (ScopedPrompter); the script file that
// JT_UI_SCRIPT names (UiScript.h: for child programs started by end-to-end tests); Qt message
// boxes. Texts are in code page 1252, as the programs hold them.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace platform::gui {

// MessageBox flags: buttons, icon, default button.
inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr std::uint32_t MB_DEFBUTTON3 = 0x200;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

enum class PromptIcon { None, Error, Question, Warning, Information };

struct PromptButton {
    int answer = IDOK;
    std::string caption; // empty: the standard caption of the answer ("Aceptar", "Sí"...)
};

struct Prompt {
    std::string caption;
    std::string text;
    PromptIcon icon = PromptIcon::None;
    std::vector<PromptButton> buttons; // left to right
    int defaultAnswer = IDOK;          // the answer of the default button
};

// A MessageBox call as a prompt: the buttons, icon and default its flags name.
Prompt PromptFromFlags(const char* text, const char* caption, std::uint32_t flags);

// The standard caption of an answer ("Aceptar", "Cancelar", "Anular", "Reintentar", "Omitir",
// "Sí", "No"), and its name in scripts and records ("OK", "Cancel", "Abort", "Retry",
// "Ignore", "Yes", "No"); the name of an answer without one is its number.
std::string StandardCaption(int answer);
std::string AnswerName(int answer);
// A name or a number; -1 when it is neither.
int AnswerFromName(const std::string& name);

class Prompter {
public:
    virtual ~Prompter() = default;
    // Shows the prompt (parent may be null) and returns the answer of the button chosen.
    virtual int Ask(const Prompt& prompt, QWidget* parent) = 0;
};

Prompter& CurrentPrompter();
// Puts prompter in force (null: the default again) and returns what a test had set before
// (null when none). The caller keeps ownership.
Prompter* SetPrompter(Prompter* prompter);

class ScopedPrompter {
public:
    explicit ScopedPrompter(Prompter& prompter) : previous_(SetPrompter(&prompter)) {}
    ~ScopedPrompter() { SetPrompter(previous_); }
    ScopedPrompter(const ScopedPrompter&) = delete;
    ScopedPrompter& operator=(const ScopedPrompter&) = delete;

private:
    Prompter* previous_;
};

// MessageBoxA through the prompter in force.
int MessageBox(QWidget* parent, const char* text, const char* caption, std::uint32_t flags);

// A double that answers from a queue and records every prompt. With the queue empty it answers
// the default button (as Enter would) and counts the prompt as unanswered.
class ScriptedPrompter final : public Prompter {
public:
    void Answer(int answer) { answers_.push_back(answer); }
    const std::vector<Prompt>& Prompts() const { return prompts_; }
    int Unanswered() const { return unanswered_; }
    int Ask(const Prompt& prompt, QWidget* parent) override;

private:
    std::vector<int> answers_;
    std::size_t next_ = 0;
    std::vector<Prompt> prompts_;
    int unanswered_ = 0;
};

} // namespace platform::gui

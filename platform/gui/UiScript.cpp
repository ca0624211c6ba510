/*
 * Parses a line-based script of answers and actions and hands them out one at a time. Messages and
 * dialogs are taken strictly in file order, while forms and windows are matched by class name, the
 * first unused entry winning. FromEnvironment keeps one script for the whole process, so its
 * callers share the same positions. Record appends to a file beside the script, and the script's
 * own read or parse errors go there too.
 */
#include "platform/gui/UiScript.h"

#include "platform/Cp1252.h"
#include "platform/gui/Prompter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::gui {
namespace {

// The first word of s, and the rest after the blanks that follow it.
std::string Split(const std::string& s, std::string* rest) {
    // Without a blank the whole string is the word and rest is empty. "set edtName Ana B" gives
    // "set" and "edtName Ana B"; blanks inside the rest are kept.
    size_t end = s.find_first_of(" \t");
    std::string word = s.substr(0, end);
    size_t next = end == std::string::npos ? std::string::npos : s.find_first_not_of(" \t", end);
    *rest = next == std::string::npos ? "" : s.substr(next);
    return word;
}

} // namespace

UiScript* UiScript::FromEnvironment() {
    // Read again only when the variable names another file.
    static std::string loadedFor;
    // A reload assigns into this same object, so a pointer returned earlier stays valid but then
    // sees the new script.
    static UiScript s;
    const char* file = std::getenv("JT_UI_SCRIPT");
    if (!file || !*file)
        return nullptr;
    if (loadedFor != file) {
        // Noted before the file is read, so a broken script is reported once and not on each call.
        loadedFor = file;
        s = UiScript{};
        s.SetRecordFile(std::string(file) + ".record");
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        // Reading through rdbuf leaves the state of in alone, so the test below sees a failed
        // open, and an empty file parses as an empty script.
        text << in.rdbuf();
        std::string error;
        if (!in)
            error = "cannot be read";
        else if (!s.Parse(text.str(), &error))
            s = UiScript{};
        if (!error.empty()) {
            // Dropping a half-parsed script also cleared its record file, which Record needs for
            // the line below. The caller then gets an empty script, not nullptr.
            s.SetRecordFile(std::string(file) + ".record");
            std::fprintf(stderr, "ui script %s: %s\n", file, error.c_str());
            s.Record("problem script " + error);
        }
    }
    return &s;
}

// Appends to the lists, so it expects a fresh object. At most one of inForm and inWindow is true;
// while it is, indented lines join the last form or window.
bool UiScript::Parse(const std::string& text, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool inForm = false;
    bool inWindow = false;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        // Blank lines and # lines are skipped before the block flags are touched, so they do not
        // end a form or window block.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::string rest;
        std::string word = Split(line.substr(start), &rest);
        if (indented && inForm && (word == "set" || word == "press")) {
            FormAction a;
            std::string value;
            a.name = Split(rest, &value);
            if (a.name.empty())
                return fail("a field or button name is missing");
            a.kind = word == "set" ? FormAction::Kind::Set : FormAction::Kind::Press;
            if (a.kind == FormAction::Kind::Press && !value.empty())
                return fail("press takes only a button name");
            a.value = value;
            forms_.back().second.push_back(std::move(a));
            continue;
        }
        if (indented && inWindow) {
            static const char* const verbs[] = {"select", "focus", "press", "set",
                                                "state",  "shot",  "close"};
            if (std::find(std::begin(verbs), std::end(verbs), word) == std::end(verbs))
                return fail("unknown window action '" + word + "'");
            WindowAction a{word, "", ""};
            // A shot takes all the rest as its file, blanks included. The verbs other than state
            // and close split it: "select lstJobs Ana B" has the name "lstJobs" and the value "Ana
            // B".
            if (word == "shot") {
                a.value = rest;
            } else if (word != "state" && word != "close") {
                a.name = Split(rest, &a.value);
                if (a.name.empty())
                    return fail(word + " needs a name");
            }
            if (word == "shot" && a.value.empty())
                return fail("shot needs a file");
            windows_.back().second.push_back(std::move(a));
            continue;
        }
        if (indented)
            return fail("an indented line belongs under a form or window line");
        // A line that is not indented closes the open block, whatever it goes on to say.
        inForm = false;
        inWindow = false;
        if (word == "message") {
            int answer = AnswerFromName(rest);
            if (answer < 0)
                return fail("unknown answer '" + rest + "'");
            messages_.push_back(answer);
        } else if (word == "form") {
            if (rest.empty() || rest.find_first_of(" \t") != std::string::npos)
                return fail("form takes one class name");
            forms_.emplace_back(rest, std::vector<FormAction>{});
            // Grows in step with forms_, because NextForm uses one index for both.
            formUsed_.push_back(false);
            inForm = true;
        } else if (word == "window") {
            if (rest.empty() || rest.find_first_of(" \t") != std::string::npos)
                return fail("window takes one class name");
            windows_.emplace_back(rest, std::vector<WindowAction>{});
            windowUsed_.push_back(false);
            inWindow = true;
        } else if (word == "dialog") {
            // A bare "dialog" line is stored as an empty entry. Its text is converted to code page
            // 1252 here, while form and window values stay as read.
            dialogs_.push_back(rest.empty() ? std::nullopt
                                            : std::optional<std::string>(Utf8ToCp1252(rest)));
        } else {
            return fail("unknown line '" + word + "'");
        }
    }
    return true;
}

std::optional<int> UiScript::NextMessage() {
    if (nextMessage_ >= messages_.size())
        return std::nullopt;
    return messages_[nextMessage_++];
}

std::optional<std::vector<FormAction>> UiScript::NextForm(const std::string& formClass) {
    // Entries of other classes are passed over, not used up: with frmA, frmB, frmA in the script,
    // two requests for frmA take the first and the third.
    for (size_t i = 0; i < forms_.size(); ++i)
        if (!formUsed_[i] && forms_[i].first == formClass) {
            formUsed_[i] = true;
            return forms_[i].second;
        }
    return std::nullopt;
}

std::optional<std::vector<WindowAction>> UiScript::NextWindow(const std::string& windowClass) {
    for (size_t i = 0; i < windows_.size(); ++i)
        if (!windowUsed_[i] && windows_[i].first == windowClass) {
            windowUsed_[i] = true;
            return windows_[i].second;
        }
    return std::nullopt;
}

std::optional<std::optional<std::string>> UiScript::NextDialog() {
    // The outer optional is empty when the script has no dialog line left, the inner one when the
    // line gave no text.
    if (nextDialog_ >= dialogs_.size())
        return std::nullopt;
    return dialogs_[nextDialog_++];
}

void UiScript::Record(const std::string& line) {
    if (recordFile_.empty())
        return;
    // Opened and closed for each line, so earlier lines are already written if the program ends
    // abruptly. Binary mode keeps the line end a single '\n'.
    std::ofstream out(recordFile_, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// Keeps a value on one record line: a quote or backslash gets a backslash before it, and line
// breaks become the two characters \n or \r. Going byte by byte is sound because no byte of a
// multibyte UTF-8 character equals one of these.
std::string RecordQuote(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace platform::gui

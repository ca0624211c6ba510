/*
 * Computes the main window's stored placement, start-up width, command-line switches and caption
 * without needing the window itself. ReadWindowSettings and WriteWindowSettings share the same
 * value names, so a change in one has to be made in the other. DefinitionCaption keeps whether the
 * definition has changed apart from whether the mark is already in the caption, which lets the
 * caption be rebuilt without losing the change.
 */
#include "frontend/mainwindow/CfgEditWindowState.h"

#include <algorithm>
#include <cctype>

WindowPlacement ReadWindowSettings(WindowSettingsStore& store, QSize current, QSize screen) {
    WindowPlacement p;
    p.size = QSize(std::min(store.ReadInteger("Width", current.width()), screen.width()),
                   std::min(store.ReadInteger("Height", current.height()), screen.height()));
    // A missing position reads as -1 and so leads to centring, as does one past the screen's edge,
    // for example Top 800 on a screen 768 high. topLeft is filled in regardless, so centreOnScreen
    // has to be looked at first.
    const int top = store.ReadInteger("Top", -1);
    const int left = store.ReadInteger("Left", -1);
    p.centreOnScreen = top > screen.height() || top < 0 || left > screen.width() || left < 0;
    p.topLeft = QPoint(left, top);
    // 2 is WindowShowState::Maximised as written at closing; a window closed minimised comes back
    // normal.
    p.maximised = store.ReadInteger("Window State", 0) == 2;
    p.toolbar = store.ReadBool("Toolbar", true);
    p.textLabels = store.ReadBool("TextLabels", true);
    p.statusBar = store.ReadBool("StatusBar", true);
    return p;
}

void WriteWindowSettings(WindowSettingsStore& store, const WindowClosing& closing) {
    store.WriteInteger("Window State", static_cast<int>(closing.state));
    // After closing maximised or minimised, the store keeps the numbers of the last normal close.
    if (closing.state == WindowShowState::Normal) {
        store.WriteInteger("Width", closing.normalGeometry.width());
        store.WriteInteger("Height", closing.normalGeometry.height());
        store.WriteInteger("Top", closing.normalGeometry.top());
        store.WriteInteger("Left", closing.normalGeometry.left());
    }
    store.WriteBool("Toolbar", closing.toolbar);
    store.WriteBool("TextLabels", closing.textLabels);
    store.WriteBool("StatusBar", closing.statusBar);
}

// Eight buttons of 80 and a banner of 200 ask for 840; a screen 800 wide gives 800.
int StartupWindowWidth(int buttons, int buttonWidth, int bannerWidth, int screenWidth) {
    return std::min(buttons * buttonWidth + bannerWidth, screenWidth);
}

namespace {

std::string Upper(std::string text) {
    // toupper is undefined for negative values, which accented characters can have as plain char.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

CommandLineSwitches ReadCommandLine(const std::vector<std::string>& arguments,
                                    const std::string& workingFolder,
                                    const std::function<bool(const std::string&)>& openLog) {
    CommandLineSwitches s;
    for (const std::string& argument : arguments) {
        const std::string upper = Upper(argument);
        // Tested first, so an argument that contains both switches counts as ENS only.
        if (upper.find("-ENS") != std::string::npos || upper.find("/ENS") != std::string::npos) {
            s.ens = true;
            continue;
        }
        if (upper.find("-DBG") == std::string::npos && upper.find("/DBG") == std::string::npos)
            continue;
        s.dbg = true;
        const std::size_t equals = argument.find('=');
        // Cut from the argument as typed, not from the upper-case copy, so the path keeps its
        // case.
        s.dbgPath = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
        // Nothing is put between folder and file name, so workingFolder has to end in a backslash.
        const std::string path = s.dbgPath.empty() ? workingFolder + "JT_DEBUG.TXT" : s.dbgPath;
        // Switches after this argument are not looked at; dbg and dbgPath stay set.
        if (!openLog || !openLog(path))
            break;
    }
    return s;
}

std::string InstallPathWithBackslash(const std::string& stored) {
    if (!stored.empty() && stored.back() == '\\')
        return stored;
    return stored + "\\";
}

// Rebuilds the caption from scratch, which removes the mark but leaves changed_ alone;
// ShowChangedMark has to follow if the mark is to stay. Definition "Daily.TRD" gives the product
// name followed by " - Daily".
void DefinitionCaption::UpdateCaption() {
    if (definitionName_.empty()) {
        caption_ = productName_;
    } else {
        const QString name = QString::fromLatin1(definitionName_.c_str());
        const qsizetype at = name.indexOf(".trd", 0, Qt::CaseInsensitive);
        caption_ = productName_ + " - " + (at < 0 ? name : name.left(at));
    }
    markShown_ = false;
}

void DefinitionCaption::ShowChangedMark() {
    // markShown_ keeps repeated calls from adding a second " *".
    if (changed_ && !markShown_) {
        caption_ += " *";
        markShown_ = true;
    }
}

void DefinitionCaption::MarkChanged() {
    changed_ = true;
    ShowChangedMark();
}

void DefinitionCaption::MarkUnchanged() {
    changed_ = false;
    UpdateCaption();
}

/*
 * Turns a flag word into a message form's icon and buttons, and computes the form's sizes without
 * touching a widget. The constructor fixes the icon and the button set once; Measure then wraps
 * the text, adds up the line heights and derives form size and button positions from them. Fonts
 * and screen come in as arguments, so the same input gives the same result with the same measurer.
 * Where flags conflict, the order of the tests decides.
 */
#include "frontend/forms/UserMsgLayout.h"

#include <algorithm>

using namespace userMsgFlags;

namespace {

// All the bits must be present: OK alone (0x1) does not match OK | Cancel (0x3).
bool Has(std::uint32_t flags, std::uint32_t bits) {
    return (flags & bits) == bits;
}

// Marks the first button whose default bit is set, in the order of the list.
void MarkDefault(std::vector<UserMsgButton>& buttons, std::uint32_t flags,
                 const std::vector<std::pair<std::uint32_t, int>>& order) {
    // Stops at the first match, so at most one button is marked per call; with DefOK and DefCancel
    // both set, OK wins. With no listed bit set, no button becomes the default.
    for (const auto& [bit, index] : order) {
        if (flags & bit) {
            buttons[index].isDefault = true;
            return;
        }
    }
}

} // namespace

UserMsgLayout::UserMsgLayout(UserMsgVariant variant, std::uint32_t flags) : flags_(flags) {
    // With several icon bits set, the first in this chain wins, so information hides an error bit.
    if (flags & IconInformation)
        icon_ = UserMsgIcon::Information;
    else if (flags & IconWarning)
        icon_ = UserMsgIcon::Warning;
    else if (flags & IconQuestion)
        icon_ = UserMsgIcon::Question;
    else if (flags & IconError)
        icon_ = UserMsgIcon::Error;

    const bool explorer = variant == UserMsgVariant::Explorer;
    const std::string yes = explorer ? "&S\xED" : "S\xED";
    const std::string no = explorer ? "&No" : "No";
    auto& b = buttons_;
    // Larger sets are tested before the subsets they contain, otherwise Yes | No would swallow Yes
    // | No | Cancel. OK | Cancel comes first and wins even when Yes and No are set as well.
    if (Has(flags, OK | Cancel)) {
        b = {{"Aceptar", 1}, {"Cancelar", 2}};
        if (!explorer && (flags & Ignore))
            b.push_back({"Ignorar", 5});
        MarkDefault(b, flags, {{DefOK, 0}, {DefCancel, 1}});
        // DefIgnore is handled apart because index 2 exists only when the Ignore button was added;
        // DefOK and DefCancel take precedence over it.
        if (b.size() == 3 && !(flags & (DefOK | DefCancel)))
            MarkDefault(b, flags, {{DefIgnore, 2}});
    } else if (explorer && Has(flags, Yes | No | Cancel | YesToAll | NoToAll)) {
        b = {{yes, 6}, {no, 7}, {"Cancelar", 2}, {"S\xED a &Todo", 10}, {"No a &todo", 9}};
        MarkDefault(b, flags,
                    {{DefYes, 0}, {DefNo, 1}, {DefCancel, 2}, {DefYesToAll, 3}, {DefNoToAll, 4}});
    } else if (Has(flags, Yes | No | Cancel)) {
        b = {{yes, 6}, {no, 7}, {"Cancelar", 2}};
        MarkDefault(b, flags, {{DefYes, 0}, {DefNo, 1}, {DefCancel, 2}});
    } else if (!explorer && Has(flags, Yes | No | Ignore)) {
        b = {{yes, 6}, {no, 7}, {"Ignorar", 5}};
        MarkDefault(b, flags, {{DefYes, 0}, {DefNo, 1}, {DefIgnore, 2}});
    } else if (Has(flags, Yes | No)) {
        // The explorer has no Ignore button, so its Yes | No | Ignore also ends up here.
        b = {{yes, 6}, {no, 7}};
        MarkDefault(b, flags, {{DefYes, 0}, {DefNo, 1}});
    } else if (flags & OK) {
        // The last case. Flags that match none, such as Yes without No, leave the list empty, and
        // BottomHeight then shrinks the bottom strip to 10.
        b = {{"Aceptar", 1}};
        MarkDefault(b, flags, {{DefOK, 0}});
    }
}

int UserMsgLayout::DefaultIndex() const {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i].isDefault)
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<std::string> UserMsgLayout::Wrap(const std::string& text, int width,
                                             const TextMeasurer& measurer) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string paragraph =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.pop_back();
        const bool last = end == std::string::npos;
        // "a\n\nb" keeps its empty middle line, "a\n" gives just "a", and an empty text still
        // gives one empty line.
        if (paragraph.empty()) {
            // A text ending in a line break has no empty line after it.
            if (!last || lines.empty())
                lines.push_back(paragraph);
        }
        // Greedy fill: the longest run that fits, broken after its last blank, else where it
        // stops fitting (a word wider than the line); at least one character per line.
        while (!paragraph.empty()) {
            if (measurer.TextWidth(paragraph) <= width) {
                lines.push_back(paragraph);
                break;
            }
            // Starting at one character guarantees progress even when width is smaller than a
            // single character.
            std::size_t fit = 1;
            while (fit < paragraph.size() &&
                   measurer.TextWidth(paragraph.substr(0, fit + 1)) <= width)
                ++fit;
            // The search starts at the character just after the run, so a word that fits exactly
            // stays whole: "ab cd" with room for two characters breaks into "ab" and "cd". A blank
            // at position 0 is not used, as it would give an empty line.
            std::size_t blank = paragraph.rfind(' ', fit);
            std::size_t cut = (blank != std::string::npos && blank > 0) ? blank : fit;
            lines.push_back(paragraph.substr(0, cut));
            // Blanks at the break are dropped, so the next line starts with a word.
            while (cut < paragraph.size() && paragraph[cut] == ' ')
                ++cut;
            paragraph.erase(0, cut);
        }
        if (last)
            break;
        start = end + 1;
    }
    return lines;
}

UserMsgGeometry UserMsgLayout::Measure(const std::string& caption, const std::string& text,
                                       const TextMeasurer& measurer, int screenWidth,
                                       int screenHeight, bool iconHasBitmap) const {
    UserMsgGeometry g;
    int w = 50;
    w = std::max(w, measurer.TextWidth(caption) + 30);
    // Three fifths of the screen less the icon strip, plus 15: a 1000 pixel screen with an icon
    // gives 600 - 60 + 15 = 555.
    g.memoWidth = std::max(1, screenWidth * 3 / 5 - LeftWidth() + 15);
    g.lines = Wrap(text, g.memoWidth, measurer);
    int h = 0;
    for (const std::string& line : g.lines) {
        g.textWidth = std::max(g.textWidth, measurer.TextWidth(line));
        // An empty line is measured through a sample text, so it takes up height whatever the
        // measurer returns for an empty string.
        h += measurer.TextHeight(line.empty() ? std::string("gh") : line);
    }
    w = std::max(w, g.textWidth);
    // Keeps room for the 32 pixel icon beside a short message.
    if (h < 32 && iconHasBitmap)
        h = 32;
    g.textHeight = h;
    g.formWidth = std::min(LeftWidth() + w + 20, screenWidth);
    g.formHeight = std::min(kTopHeight + BottomHeight() + h + 30, screenHeight);
    const int n = static_cast<int>(buttons_.size());
    if (n > 0) {
        const int total = n * kButtonWidth + (n - 1) * kButtonGap;
        // Two buttons need 2 * 75 + 13 = 163, so the form is at least 183 wide if the screen
        // allows. The buttons then start at (183 - 163) / 2 - 2 = 8 and at 8 + 88 = 96. The text
        // is not wrapped again for the wider form.
        if (g.formWidth < total + 20)
            g.formWidth = std::min(total + 20, screenWidth);
        int left = (g.formWidth - total) / 2 - 2;
        for (int i = 0; i < n; ++i, left += kButtonWidth + kButtonGap)
            g.buttonLefts.push_back(left);
    }
    return g;
}

// The options dialog's checks.

#include "explorer/main/OptionsLogic.h"

#include "explorer/nodes/NodeFormat.h"

#include <algorithm>
#include <strings.h>

// Holds the options dialog's rules apart from its widgets. The split size is parsed with a clamp
// and its range checked separately, while the extension list keeps row 0 through both Remove and
// Clear.
std::uint32_t ParseSplitSize(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : DigitsOnly(text)) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so the 64-bit value cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

bool SplitSizeInRange(std::uint32_t value) {
    return value >= kMinSplitSize && value <= kMaxSplitSize;
}

bool ExtensionList::Add(const std::string& text) {
    if (text.empty())
        return false;
    const std::size_t dot = text.find('.');
    // "a.tar.gz" gives ".tar.gz" and "jti" gives ".jti".
    const std::string entry = dot == std::string::npos ? "." + text : text.substr(dot);
    for (const std::string& row : rows_)
        if (strcasecmp(row.c_str(), entry.c_str()) == 0)
            return false;
    rows_.push_back(entry);
    return true;
}

void ExtensionList::Remove(const std::vector<std::size_t>& selected) {
    // Goes from the last row down, so an erase does not shift rows still to be tested, and ends at
    // index 1.
    for (std::size_t i = rows_.size(); i-- > 1;)
        if (std::find(selected.begin(), selected.end(), i) != selected.end())
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
}

void ExtensionList::Clear() {
    if (rows_.size() > 1)
        rows_.resize(1);
}

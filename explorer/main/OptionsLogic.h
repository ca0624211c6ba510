#pragma once
// The options dialog's checks and its extension list, without widgets.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::uint32_t kMinSplitSize = 10000000;
inline constexpr std::uint32_t kMaxSplitSize = 2147483647;

// The field's digits as an unsigned 32-bit number (too large: 4294967295; none: 0).
std::uint32_t ParseSplitSize(const std::string& text);
bool SplitSizeInRange(std::uint32_t value);

// The image extensions being edited; the first (".jti") can be neither removed nor cleared.
class ExtensionList {
public:
    explicit ExtensionList(std::vector<std::string> rows) : rows_(std::move(rows)) {}
    // From the first "." on, or with "." put in front; an entry listed already (case aside) is
    // not added again. False when nothing was added.
    bool Add(const std::string& text);
    void Remove(const std::vector<std::size_t>& selected);
    void Clear();
    const std::vector<std::string>& Rows() const { return rows_; }

private:
    std::vector<std::string> rows_;
};

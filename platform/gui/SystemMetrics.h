#pragma once
// GetSystemMetrics: the screen size from one source that tests may set (800 x 600, 640 x 480),
// and the fixed border metrics of the look the windows imitate.

#include <optional>

namespace platform::gui {

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYBORDER = 6;

struct ScreenSize {
    int width = 0;
    int height = 0;
};

// The size set by SetScreenSize, else the primary screen's, else 800 x 600.
ScreenSize GetScreenSize();
// Puts size in force (nullopt: the real screen again) and returns what was set before.
std::optional<ScreenSize> SetScreenSize(std::optional<ScreenSize> size);

// SM_CXSCREEN, SM_CYSCREEN from GetScreenSize; SM_CYBORDER is 1; anything else 0.
int GetSystemMetrics(int index);

class ScopedScreenSize {
public:
    ScopedScreenSize(int width, int height) : previous_(SetScreenSize(ScreenSize{width, height})) {}
    ~ScopedScreenSize() { SetScreenSize(previous_); }
    ScopedScreenSize(const ScopedScreenSize&) = delete;
    ScopedScreenSize& operator=(const ScopedScreenSize&) = delete;

private:
    std::optional<ScreenSize> previous_;
};

} // namespace platform::gui

#pragma once
// MessageBeep over one replaceable beeper, so tests count the beeps a control gives.

#include <cstdint>
#include <vector>

namespace platform::gui {

class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void Beep(std::uint32_t type) = 0;
};

// Puts beeper in force (null: the application's bell again) and returns the one it replaces.
Beeper* SetBeeper(Beeper* beeper);

// MessageBeep through the beeper in force (type MB_OK is 0).
void MessageBeep(std::uint32_t type);

// A double that records the type of every beep.
class CountingBeeper final : public Beeper {
public:
    void Beep(std::uint32_t type) override { beeps_.push_back(type); }
    int Count() const { return static_cast<int>(beeps_.size()); }
    const std::vector<std::uint32_t>& Types() const { return beeps_; }
    void Clear() { beeps_.clear(); }

private:
    std::vector<std::uint32_t> beeps_;
};

class ScopedBeeper {
public:
    explicit ScopedBeeper(Beeper& beeper) : previous_(SetBeeper(&beeper)) {}
    ~ScopedBeeper() { SetBeeper(previous_); }
    ScopedBeeper(const ScopedBeeper&) = delete;
    ScopedBeeper& operator=(const ScopedBeeper&) = delete;

private:
    Beeper* previous_;
};

} // namespace platform::gui

#pragma once
// What the spin edit does with keys, steps, text changes and leaving the field, over the state
// of its up-down control; the widget only shows the text these rules give.

#include <cstdint>
#include <optional>
#include <string>

// The up-down control: a position kept within [min, max].
struct UpDownState {
    int min = 0;
    int max = 100;
    int position = 0;
    int increment = 1;
    bool wrap = false;
    void Clamp();
};

class SpinEditRules {
public:
    bool editorEnabled = true; // typing digits allowed
    bool readOnly = false;

    const UpDownState& UpDown() const { return upDown_; }
    bool MaxRaised() const { return maxRaised_; }
    bool MinLowered() const { return minLowered_; }

    // Property setters; the new text when it changes, nothing when the value was already set.
    std::optional<std::string> SetMax(std::int16_t v);
    std::optional<std::string> SetMin(std::int16_t v);
    std::optional<std::string> SetPosition(std::int16_t v);
    void SetWrap(bool v);
    void SetIncrement(std::int32_t v);
    // Getters read the up-down control and refresh the cache.
    std::int16_t Max();
    std::int16_t Min();
    std::int16_t Position();
    std::int32_t Increment();

    // v within the cached limits when they differ.
    long long CheckValue(long long v) const;
    // The text for CheckValue(v); the cached position takes the value.
    std::string SetValue(long long v);
    static bool IsNumber(const std::string& text);

    // A typed character: true when it goes into the text, false when it is dropped (beep).
    bool AcceptChar(char c) const;
    // Cut and paste reach the text only when typing is allowed and it is not read-only.
    bool CanCutPaste() const { return editorEnabled && !readOnly; }
    // The Up or Down key: one step whatever the increment; returns the new text.
    std::string ArrowKey(bool up);
    // A click on the up-down control's upper or lower button; returns the new text.
    std::string ArrowButton(bool up);
    // After a step: lowers a raised maximum and raises a lowered minimum; returns the text.
    std::string BtnClick();
    // The text changed (typed or set).
    void Change(const std::string& text);
    // Leaving the field: the text it takes then, if any.
    std::optional<std::string> FocusExit(const std::string& text);

private:
    UpDownState upDown_;
    bool maxRaised_ = false;
    bool minLowered_ = false;
    std::int16_t cachedMax_ = 100;
    std::int16_t cachedMin_ = 0;
    std::int16_t cachedPosition_ = 0;
    std::int32_t cachedIncrement_ = 1;
    bool cachedWrap_ = false;
};

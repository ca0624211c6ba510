/*
 * Works out the spin edit's text from an up-down state and a separate cache of its properties. The
 * setters compare with the cache and write both, the getters copy the state back into the cache,
 * and steps and text changes move the state alone. Change may widen a limit by one increment, and
 * BtnClick, which ends both kinds of arrow step, takes that back before giving the text.
 */
#include "frontend/components/SpinEditRules.h"

#include <algorithm>
#include <climits>

void UpDownState::Clamp() {
    // std::clamp is undefined when the lower bound exceeds the upper, so crossed limits leave the
    // position as it is.
    if (min <= max)
        position = std::clamp(position, min, max);
}

namespace {

// A run of digits as a number; runs too long for an int stop at INT_MAX.
long long ParseDigits(const std::string& text) {
    long long v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
        // Stopping inside the loop keeps v small enough that the next multiplication cannot
        // overflow, however long the run. The text must hold digits only, which the callers check
        // with IsNumber.
        if (v > INT_MAX)
            return INT_MAX;
    }
    return v;
}

int ToInt(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

std::optional<std::string> SpinEditRules::SetMax(std::int16_t v) {
    if (v == cachedMax_)
        return std::nullopt;
    cachedMax_ = v;
    upDown_.max = v;
    upDown_.Clamp();
    return std::to_string(upDown_.position);
}

std::optional<std::string> SpinEditRules::SetMin(std::int16_t v) {
    if (v == cachedMin_)
        return std::nullopt;
    cachedMin_ = v;
    upDown_.min = v;
    upDown_.Clamp();
    return std::to_string(upDown_.position);
}

std::optional<std::string> SpinEditRules::SetPosition(std::int16_t v) {
    if (v == cachedPosition_)
        return std::nullopt;
    // The cache takes v unclamped: with limits 0 to 100, setting 150 caches 150 while the state
    // and the text get 100. Position() then brings the cache back to 100.
    cachedPosition_ = v;
    upDown_.position = v;
    upDown_.Clamp();
    return std::to_string(upDown_.position);
}

void SpinEditRules::SetWrap(bool v) {
    if (v != cachedWrap_)
        cachedWrap_ = upDown_.wrap = v;
}

void SpinEditRules::SetIncrement(std::int32_t v) {
    if (v != cachedIncrement_)
        cachedIncrement_ = upDown_.increment = v;
}

std::int16_t SpinEditRules::Max() {
    return cachedMax_ = static_cast<std::int16_t>(upDown_.max);
}
std::int16_t SpinEditRules::Min() {
    return cachedMin_ = static_cast<std::int16_t>(upDown_.min);
}
std::int16_t SpinEditRules::Position() {
    return cachedPosition_ = static_cast<std::int16_t>(upDown_.position);
}
std::int32_t SpinEditRules::Increment() {
    return cachedIncrement_ = upDown_.increment;
}

long long SpinEditRules::CheckValue(long long v) const {
    // Equal limits switch the check off, so any value passes.
    if (cachedMax_ != cachedMin_) {
        if (v < cachedMin_)
            return cachedMin_;
        if (v > cachedMax_)
            return cachedMax_;
    }
    return v;
}

std::string SpinEditRules::SetValue(long long v) {
    const long long checked = CheckValue(v);
    // Only the cache is written here; the up-down position stays. The cache is cut to 16 bits but
    // the text is not: with equal limits, 40000 gives the text 40000 and a cached 32767.
    cachedPosition_ =
        static_cast<std::int16_t>(std::clamp<long long>(checked, INT16_MIN, INT16_MAX));
    return std::to_string(checked);
}

bool SpinEditRules::IsNumber(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SpinEditRules::AcceptChar(char c) const {
    if (c >= '0' && c <= '9')
        return editorEnabled;
    // Control characters such as backspace pass even when typing is off. The cast keeps characters
    // above 127 from counting as negative and slipping under 32.
    return static_cast<unsigned char>(c) < 32 && c != '\r';
}

std::string SpinEditRules::ArrowKey(bool up) {
    upDown_.position += up ? 1 : -1;
    upDown_.Clamp();
    return BtnClick();
}

std::string SpinEditRules::ArrowButton(bool up) {
    // The sum is taken in 64 bits so that a large increment cannot overflow before the limits are
    // tested.
    const long long next = static_cast<long long>(upDown_.position) +
                           (up ? upDown_.increment : -static_cast<long long>(upDown_.increment));
    // With limits 0 to 100, position 95 and increment 10, the next value 105 wraps to 0; without
    // wrap the Clamp below stops it at 100.
    if (upDown_.wrap && next > upDown_.max)
        upDown_.position = upDown_.min;
    else if (upDown_.wrap && next < upDown_.min)
        upDown_.position = upDown_.max;
    else
        upDown_.position = ToInt(next);
    upDown_.Clamp();
    return BtnClick();
}

std::string SpinEditRules::BtnClick() {
    if (maxRaised_)
        upDown_.max -= upDown_.increment;
    if (minLowered_)
        upDown_.min += upDown_.increment;
    maxRaised_ = minLowered_ = false;
    // The position may still lie in the widened range, so it is clamped again once the limits are
    // back.
    upDown_.Clamp();
    return std::to_string(upDown_.position);
}

void SpinEditRules::Change(const std::string& text) {
    std::string digits = text;
    const bool minus = !digits.empty() && digits[0] == '-';
    if (minus)
        digits.erase(0, 1);
    if (!IsNumber(digits))
        return;
    long long v = ParseDigits(digits);
    // With a maximum of 100 and increment 5, typing 150 gives position 100 and a maximum of 105.
    // The flag keeps the limit from growing again with each further change until BtnClick clears
    // it.
    if (!maxRaised_ && v > upDown_.max) {
        v = upDown_.max;
        upDown_.max += upDown_.increment;
        maxRaised_ = true;
    }
    if (!minLowered_ && minus) {
        v = upDown_.min;
        upDown_.min -= upDown_.increment;
        minLowered_ = true;
    }
    upDown_.position = ToInt(v);
    upDown_.Clamp();
}

std::optional<std::string> SpinEditRules::FocusExit(const std::string& text) {
    if (IsNumber(text)) {
        const long long v = ParseDigits(text);
        // With limits 0 to 100, 150 is replaced by 100, while 50 is left alone and gives no new
        // text.
        if (CheckValue(v) != v)
            return SetValue(v);
        return std::nullopt;
    }
    // Empty text is not a number either, so an emptied field takes the cached minimum.
    return SetValue(cachedMin_);
}

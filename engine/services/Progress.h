#pragma once
// Nested progress of long engine operations. Each object maps its own 0..100 % onto a slice of
// its parent; the sink (PROGRESS_INFO) lets a host draw the lines and ask the user to cancel or
// skip, at most once every two clock seconds.

#include <cstdint>
#include <functional>
#include <string>

enum : std::uint32_t {
    PROGRESS_CANCELLED = 7,
    PROGRESS_SKIPPED = 12,
};

// Callback codes and answers.
enum : std::uint32_t {
    PROGRESS_REDRAW = 1,
    PROGRESS_POLL = 4,
    PROGRESS_POLL_NOW = 5,
    PROGRESS_ANSWER_CANCEL = 1,
    PROGRESS_ANSWER_SKIP = 2,
};

inline constexpr std::uint32_t kMsgRunningTotal = 441;

class PROGRESS_INFO {
public:
    // (code, allow cancel, line count, text-changed bits, percent-changed bits) -> answer.
    using Callback = std::function<std::uint32_t(std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t, std::uint32_t)>;

    explicit PROGRESS_INFO(std::uint32_t lines = 0, Callback callback = {});
    virtual ~PROGRESS_INFO();
    PROGRESS_INFO(const PROGRESS_INFO&) = delete;
    PROGRESS_INFO& operator=(const PROGRESS_INFO&) = delete;

    std::uint32_t Update(std::uint32_t allowCancel, std::uint32_t lineCount, std::uint32_t textBits,
                         std::uint32_t percentBits);
    std::uint32_t PollUserInput();

    // A program's display: (code, phase, value, mask1, mask2) -> answer, the sink's own calls.
    using DisplayFunction = Callback;
    // Keeps the display (none: one that answers 0) and routes the sink's calls through
    // ProgressRelay to it.
    void SetDisplayFunction(DisplayFunction display);
    // Passes a call on to the display; the phase only when engine preference flag 0x20 is set.
    std::uint32_t ProgressRelay(std::uint32_t code, std::uint32_t phase, std::uint32_t value,
                                std::uint32_t mask1, std::uint32_t mask2);
    // How many lines the sink reports: 0, its initial value, reports nothing.
    void SetReportingDepth(std::uint32_t depth) { lines = depth; }

    std::uint32_t lines;
    bool suppress = false;
    std::uint32_t lastCancelPermission = 1;
    Callback callback;

private:
    std::uint32_t Call(std::uint32_t code, std::uint32_t allowCancel, std::uint32_t lineCount,
                       std::uint32_t textBits, std::uint32_t percentBits);
    PROGRESS_INFO* saved_;
    DisplayFunction display_;
};

// The sink in force, or null.
PROGRESS_INFO* CurrentProgressInfo();

class PROGRESS {
public:
    PROGRESS();
    ~PROGRESS();
    PROGRESS(const PROGRESS&) = delete;
    PROGRESS& operator=(const PROGRESS&) = delete;

    void SetText(const char* text);
    void SetTextId(std::uint32_t id);
    void SetRange(std::uint32_t low, std::uint32_t high);
    void SetNextRange(std::uint32_t high);
    std::uint32_t SetPercent(std::uint32_t p);
    std::uint32_t SetProgress(std::uint32_t done, std::uint32_t total);
    std::uint32_t Done();
    std::uint32_t DisallowCancel();
    // Lets the user skip what this operation is doing: the poll's answer 2 then gives 12.
    void AllowSkip(bool allow) { allowSkip_ = allow; }
    std::uint32_t CheckForUserInput();
    // What the user asked for outside a poll of this object's own.
    void RequestCancel() { cancelDetected_ = allowCancel_ || cancelDetected_; }
    void RequestSkip() { skipDetected_ = allowSkip_ || skipDetected_; }

    PROGRESS* Parent() const { return parent_; }
    PROGRESS* Child() const { return child_; }
    const char* Text() const { return hasText_ ? text_.c_str() : nullptr; }
    std::uint32_t Percent() const { return percent_; }
    std::uint32_t Low() const { return low_; }
    std::uint32_t High() const { return high_; }
    bool CancelAllowed() const { return allowCancel_; }
    bool SkipAllowed() const { return allowSkip_; }

private:
    void PushUp(std::uint32_t value);
    void UpdateDisplay();

    PROGRESS* parent_ = nullptr;
    PROGRESS* child_ = nullptr;
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 100;
    std::string text_;
    bool hasText_ = false;
    bool allowCancel_ = false;
    bool allowSkip_ = false;
    bool cancelDetected_ = false;
    bool skipDetected_ = false;
    bool textChanged_ = false;
    bool percentChanged_ = false;
    std::uint32_t percent_ = 0;
    std::uint32_t lastReported_ = 0;
    std::uint32_t step_ = 100;
    std::uint32_t lastPollTime_ = 0;
};

PROGRESS* GetMainProgress();
PROGRESS* GetDeepestProgress();
// Asks the sink at once (code 5 with value): an answer of 1 makes the object's next update
// report a cancel when it allows one, 2 a skip when it allows one.
void PollUserInputNow(PROGRESS* progress, std::uint32_t value);
// The percentage of the n-th object (from 0) down from the main one that carries a text; 0 when
// there is none.
std::uint32_t GetProgressPercent(std::uint32_t n);
std::uint32_t LiveProgressCount();

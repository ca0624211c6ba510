/*
 * Tracks nested operations as one chain of PROGRESS objects, from g_main down to g_deepest, and
 * reports them to the PROGRESS_INFO in force. A percentage set on an object is mapped into its own
 * range and pushed up through its parents; UpdateDisplay then walks the chain and hands the sink
 * the changed lines. Answers come back through the display call or through CheckForUserInput,
 * whose result tells the operation to stop or skip. The chain and the sink live in plain globals
 * without locking, and objects are meant to end in reverse order of creation.
 */
#include "engine/services/Progress.h"

#include "engine/services/DebugManager.h"
#include "engine/services/ServiceSeams.h"
#include "engine/support/MessageTable.h"
#include "platform/LocalTime.h"

#include <utility>

namespace {

PROGRESS_INFO* g_info = nullptr;
PROGRESS* g_main = nullptr;
PROGRESS* g_deepest = nullptr;
std::uint32_t g_count = 0;
std::uint32_t g_lastLineCount = 0;

constexpr std::uint32_t kMaxLines = 32;
// The preference flag under which the relay passes the phase number on.
constexpr std::uint32_t kPrefsRelayPhase = 0x20;

std::uint32_t Map(std::uint32_t low, std::uint32_t high, std::uint32_t p) {
    // Maps p percent onto low..high: 50 in 20..60 gives 20 + 50 * 40 / 100 = 40. The subtraction
    // is unsigned, so low must not exceed high; SetRange and SetNextRange see to that.
    std::uint64_t v = low + std::uint64_t{p} * (high - low) / 100;
    return v > 100 ? 100 : static_cast<std::uint32_t>(v);
}

} // namespace

PROGRESS_INFO* CurrentProgressInfo() {
    return g_info;
}
PROGRESS* GetMainProgress() {
    return g_main;
}
PROGRESS* GetDeepestProgress() {
    return g_deepest;
}
void PollUserInputNow(PROGRESS* progress, std::uint32_t value) {
    if (progress == nullptr || g_info == nullptr || !g_info->callback)
        return;
    // Calls the callback directly, so neither a line count of 0 nor suppress holds this question
    // back. The answer is only noted on the object, and its next CheckForUserInput returns it.
    const std::uint32_t answer = g_info->callback(PROGRESS_POLL_NOW, 0, value, 0, 0);
    if (answer == PROGRESS_ANSWER_CANCEL)
        progress->RequestCancel();
    else if (answer == PROGRESS_ANSWER_SKIP)
        progress->RequestSkip();
}

std::uint32_t GetProgressPercent(std::uint32_t n) {
    std::uint32_t seen = 0;
    // The chain is bounded by the live objects.
    std::uint32_t steps = 0;
    for (PROGRESS* p = g_main; p != nullptr && steps <= g_count; p = p->Child(), ++steps)
        if (p->Text() != nullptr && seen++ == n)
            return p->Percent();
    return 0;
}

std::uint32_t LiveProgressCount() {
    return g_count;
}

PROGRESS_INFO::PROGRESS_INFO(std::uint32_t lineCount, Callback cb)
    : lines(lineCount), callback(std::move(cb)), saved_(g_info) {
    // The new sink covers the previous one, which the destructor brings back. Sinks must therefore
    // be nested strictly, as saved_ is a bare pointer.
    g_info = this;
}

PROGRESS_INFO::~PROGRESS_INFO() {
    if (g_info == this)
        g_info = saved_;
}

std::uint32_t PROGRESS_INFO::Call(std::uint32_t code, std::uint32_t allowCancel,
                                  std::uint32_t lineCount, std::uint32_t textBits,
                                  std::uint32_t percentBits) {
    return callback ? callback(code, allowCancel, lineCount, textBits, percentBits) : 0;
}

std::uint32_t PROGRESS_INFO::Update(std::uint32_t allowCancel, std::uint32_t lineCount,
                                    std::uint32_t textBits, std::uint32_t percentBits) {
    if (lines == 0)
        return 0;
    if (lineCount > lines)
        lineCount = lines;
    // A change of cancel permission is reported even while suppress is set, so the host can update
    // its cancel control.
    if (allowCancel != lastCancelPermission) {
        lastCancelPermission = allowCancel;
        g_lastLineCount = lineCount;
        return Call(PROGRESS_REDRAW, allowCancel, lineCount, textBits, percentBits);
    }
    if (suppress)
        return 0;
    // One bit for each reported line: 3 lines give 7. From 32 lines on the mask is written out,
    // because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = lines >= kMaxLines ? 0xFFFFFFFFu : (1u << lines) - 1;
    if (lineCount != g_lastLineCount || ((textBits | percentBits) & mask) != 0) {
        g_lastLineCount = lineCount;
        return Call(PROGRESS_REDRAW, allowCancel, lineCount, textBits, percentBits);
    }
    return 0;
}

void PROGRESS_INFO::SetDisplayFunction(DisplayFunction display) {
    display_ = std::move(display);
    // The callback captures this, which holds good because the class cannot be copied.
    callback = [this](std::uint32_t code, std::uint32_t phase, std::uint32_t value,
                      std::uint32_t mask1, std::uint32_t mask2) {
        return ProgressRelay(code, phase, value, mask1, mask2);
    };
}

std::uint32_t PROGRESS_INFO::ProgressRelay(std::uint32_t code, std::uint32_t phase,
                                           std::uint32_t value, std::uint32_t mask1,
                                           std::uint32_t mask2) {
    if (!display_)
        return 0;
    // For a redraw or poll, phase carries the cancel permission that Call was given, so without
    // the flag the display sees 0 there.
    const bool passPhase = (seam::PreferenceFlags() & kPrefsRelayPhase) != 0;
    return display_(code, passPhase ? phase : 0, value, mask1, mask2);
}

std::uint32_t PROGRESS_INFO::PollUserInput() {
    if (lines == 0)
        return 0;
    return Call(PROGRESS_POLL, lastCancelPermission, 0, 0, 0);
}

PROGRESS::PROGRESS() {
    ++g_count;
    percentChanged_ = true;
    if (g_main != nullptr) {
        // A new object goes to the end of the chain, below the deepest one, and inherits its
        // cancel and skip permissions.
        PROGRESS* parent = g_deepest ? g_deepest : g_main;
        // Bounded by the live objects: the chain never holds more than the count.
        for (std::uint32_t i = 0; parent->child_ != nullptr && i < g_count; ++i)
            parent = parent->child_;
        parent_ = parent;
        parent->child_ = this;
        allowCancel_ = parent->allowCancel_;
        allowSkip_ = parent->allowSkip_;
        const std::uint32_t range = parent->high_ - parent->low_;
        // The progress this object must make to move its parent by about one percent: a parent
        // slice of 20 gives 5. It is worked out only here, so the parent's range should be set
        // before the child is created.
        step_ = range == 0 ? 100 : 100 / range;
        g_deepest = this;
        if (parent == g_main)
            SetTextId(kMsgRunningTotal);
        else
            UpdateDisplay();
    } else {
        g_main = this;
        g_deepest = this;
        allowCancel_ = true;
        step_ = 100;
    }
}

PROGRESS::~PROGRESS() {
    if (parent_ != nullptr && percent_ < 100) {
        // An operation that ends early still fills its slice of the parent, so the total does not
        // lag behind.
        percent_ = 100;
        parent_->PushUp(100);
        lastReported_ = 100;
        percentChanged_ = true;
        UpdateDisplay();
    }
    if (child_ != nullptr) {
        DbgPrint("Progress Destructor - Error: Parent progress deleted before child\n");
        // The child belongs to whoever created it: it is cut loose, not deleted, so that its
        // owner's later destruction touches nothing that is gone.
        for (PROGRESS* c = child_; c != nullptr;) {
            PROGRESS* next = c->child_;
            c->parent_ = nullptr;
            c->child_ = nullptr;
            c = next;
        }
        child_ = nullptr;
    }
    --g_count;
    if (parent_ != nullptr) {
        g_deepest = parent_;
        // Unlinked before the display is updated, so the walk from g_main no longer meets this
        // object.
        parent_->child_ = nullptr;
        parent_->textChanged_ = true;
        parent_->UpdateDisplay();
        if (parent_ == g_main)
            parent_->percent_ = 0;
    } else if (this == g_main) {
        DbgPrint("Progress Destructor - Error: MainProgress being deleted\n");
        g_main = nullptr;
        g_deepest = nullptr;
    } else if (g_deepest == this) {
        g_deepest = g_main;
    }
}

void PROGRESS::SetText(const char* text) {
    if (text == nullptr)
        return;
    if (!hasText_)
        percentChanged_ = true;
    text_ = text;
    hasText_ = true;
    textChanged_ = true;
    UpdateDisplay();
}

void PROGRESS::SetTextId(std::uint32_t id) {
    if (g_MessageTable != nullptr)
        SetText(g_MessageTable->GetString(id));
    else if (id == kMsgRunningTotal)
        SetText("Marcha completa");
}

void PROGRESS::SetRange(std::uint32_t low, std::uint32_t high) {
    if (high > 100) {
        DbgPrint("Progress SetRange - The high range is more than 100\n");
        high = 100;
    }
    if (low > 100) {
        DbgPrint("Progress SetRange - The low range is more than 100\n");
        low = 100;
    }
    if (high < low) {
        DbgPrint("Progress SetRange - The high range is lower than the low range\n");
        high = low;
    }
    low_ = low;
    high_ = high;
}

void PROGRESS::SetNextRange(std::uint32_t high) {
    if (high > 100) {
        DbgPrint("Progress SetRange - The high range is more than 100\n");
        high = 100;
    }
    // The next slice starts where the last one ended. On a fresh object, 30 gives 0..30, as the
    // initial high_ of 100 does not count as an end; a following 70 gives 30..70.
    if (high_ < 100)
        low_ = high_;
    high_ = high < low_ ? low_ : high;
}

void PROGRESS::PushUp(std::uint32_t p) {
    if (percent_ >= 100)
        return;
    const std::uint32_t v = Map(low_, high_, p);
    // Progress never runs backwards here; a lower or equal value is dropped.
    if (v <= percent_)
        return;
    percent_ = v;
    percentChanged_ = true;
    // Small moves are held back from the parent. With step_ 5, reaching 3 sends nothing, while 5
    // is sent and takes a parent with range 20..40 to 21.
    if (parent_ != nullptr && v >= lastReported_ + step_) {
        parent_->PushUp(v);
        lastReported_ = percent_;
    }
}

std::uint32_t PROGRESS::SetPercent(std::uint32_t p) {
    if (percent_ < 100) {
        PushUp(p);
        percentChanged_ = true;
        UpdateDisplay();
    }
    return CheckForUserInput();
}

std::uint32_t PROGRESS::SetProgress(std::uint32_t done, std::uint32_t total) {
    if (total == 0)
        return SetPercent(0);
    // The product is formed in 64 bits: 50000000 of 200000000 gives 5000000000 / 200000000 = 25,
    // where 32 bits would overflow. Values of done above total count as total.
    const std::uint64_t d = done < total ? done : total;
    return SetPercent(static_cast<std::uint32_t>(d * 100 / total));
}

std::uint32_t PROGRESS::Done() {
    percent_ = 100;
    if (child_ != nullptr && child_->percent_ < 100)
        DbgPrint("Progress Done - Parent completed before child\n");
    if (parent_ != nullptr) {
        // Sent without regard to step_, so the parent reaches the end of its slice.
        parent_->PushUp(100);
        lastReported_ = 100;
    }
    percentChanged_ = true;
    UpdateDisplay();
    return CheckForUserInput();
}

std::uint32_t PROGRESS::DisallowCancel() {
    if (allowCancel_) {
        // Affects this object and children created later; those already in the chain keep their
        // own permission.
        allowCancel_ = false;
        UpdateDisplay();
    }
    return CheckForUserInput();
}

std::uint32_t PROGRESS::CheckForUserInput() {
    // A cancel stays set, so each later check on this object reports it again.
    if (cancelDetected_) {
        if (DbgMgr != nullptr) {
            DbgMgr->Print(3, "User Cancel detected.  Total Progress %lu%% complete.\n",
                          static_cast<unsigned long>(g_main ? g_main->percent_ : 0));
            DbgMgr->Print(3, "To disallow user cancel, add command 'Set Allow User Cancel Off'.\n");
        }
        return PROGRESS_CANCELLED;
    }
    if (skipDetected_) {
        // A skip ends the item at hand only; the operation goes on with the next one.
        skipDetected_ = false;
        return PROGRESS_SKIPPED;
    }
    const platform::LocalTime now = platform::LocalNow();
    // Seconds within the hour, 0 to 3599. After the hour turns, t is smaller than the last poll
    // time, which is then reset: a poll at 3598 is followed by the next from second 2 on.
    const std::uint32_t t = static_cast<std::uint32_t>(now.minute * 60 + now.second);
    if (t < lastPollTime_)
        lastPollTime_ = 0;
    if (t < lastPollTime_ + 2)
        return 0;
    const std::uint32_t answer = g_info ? g_info->PollUserInput() : 0;
    lastPollTime_ = t;
    // An answer the object does not permit is ignored.
    if (answer == PROGRESS_ANSWER_CANCEL && allowCancel_) {
        cancelDetected_ = true;
        DbgPrint("Progress CheckForUserInput - User CANCEL detected\n");
        return PROGRESS_CANCELLED;
    }
    if (answer == PROGRESS_ANSWER_SKIP && allowSkip_)
        return PROGRESS_SKIPPED;
    return 0;
}

void PROGRESS::UpdateDisplay() {
    // Returning before the walk keeps the change marks, so they are still there once a sink
    // exists.
    if (g_info == nullptr)
        return;
    std::uint32_t line = 0;
    std::uint32_t textBits = 0;
    std::uint32_t percentBits = 0;
    std::uint32_t walked = 0;
    for (PROGRESS* p = g_main; p != nullptr && walked <= g_count; p = p->child_, ++walked) {
        if (p->hasText_) {
            // Lines past the 32nd are counted but have no bit, as the masks hold 32.
            if (line < kMaxLines) {
                if (p->textChanged_)
                    textBits |= 1u << line;
                if (p->percentChanged_)
                    percentBits |= 1u << line;
            }
            ++line;
        }
        // Marks are cleared on objects without text as well, and before the sink is called.
        p->textChanged_ = false;
        p->percentChanged_ = false;
    }
    const std::uint32_t answer = g_info->Update(allowCancel_ ? 1 : 0, line, textBits, percentBits);
    // The answer is noted on the object that started the update, under that object's own
    // permissions.
    if (answer == PROGRESS_ANSWER_CANCEL && allowCancel_)
        cancelDetected_ = true;
    else if (answer == PROGRESS_ANSWER_SKIP && allowSkip_)
        skipDetected_ = true;
}

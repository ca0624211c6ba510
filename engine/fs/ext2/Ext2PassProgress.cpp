/*
 * Turns the pass, current and maximum figures of a five-pass operation into one main progress with
 * at most one child open at a time. Starting a pass moves the main progress to that pass's slice
 * of the weight table and opens the child; finishing it closes the child and moves the main one to
 * the slice's end. The check's entry takes the same path and records a cancel in its context.
 */
#include "engine/fs/ext2/Ext2PassProgress.h"

namespace {

void FinishPass(EXT2_PASS_PROGRESS* state) {
    if (!state->sub)
        return;
    state->sub->Done();
    state->sub.reset();
}

// Needs a pass of 1 to 5, because w[pass - 1] is read: with the shrink weights, pass 3 spans 20 to
// 85.
void StartPass(EXT2_PASS_PROGRESS* state, std::uint32_t pass) {
    FinishPass(state);
    const std::uint32_t* w = state->weights;
    state->main->SetPercent(w[pass - 1]);
    state->main->SetRange(w[pass - 1], w[pass]);
    state->sub.reset(new (std::nothrow) PROGRESS);
    if (!state->sub)
        return;
    const std::uint32_t base =
        state->textBase == kExt2ResizeTextBase ? kExt2ResizeTextBase : kExt2CheckTextBase;
    state->sub->SetTextId(base + pass - 1);
}

} // namespace

std::uint32_t ext2ReportPass(EXT2_PASS_PROGRESS* state, std::uint32_t pass, std::uint32_t current,
                             std::uint32_t maximum) {
    if (state == nullptr || state->main == nullptr || pass > 5)
        return 0;
    if (pass == 0) {
        if (!state->sub)
            return 0;
        FinishPass(state);
        state->main->SetPercent(state->weights[0]);
        return 0;
    }
    if (current == 0) {
        StartPass(state, pass);
        return 0;
    }
    if (!state->sub) {
        if (current < maximum)
            StartPass(state, pass);
        return 0;
    }
    // A maximum of 0 counts as a finished pass rather than a division by zero.
    if (current > maximum)
        current = maximum;
    const std::uint32_t percent =
        maximum == 0 ? 100
                     : static_cast<std::uint32_t>(static_cast<double>(current) * 100.0 /
                                                  static_cast<double>(maximum));
    // Taken before FinishPass destroys the child, so a cancel on the last step still counts.
    const bool cancelled = state->sub->SetPercent(percent) == PROGRESS_CANCELLED;
    if (current == maximum) {
        FinishPass(state);
        state->main->SetPercent(state->weights[pass]);
    }
    return cancelled ? 1 : 0;
}

std::uint32_t ext2CheckProgress(EXT2_CHECK_CONTEXT* context, std::uint32_t pass,
                                std::uint32_t current, std::uint32_t maximum) {
    if (context == nullptr || pass > 5 || context->progress == nullptr)
        return 0;
    if (ext2ReportPass(context->progress, pass, current, maximum) == 0)
        return 0;
    context->flags = EXT2_CHECK_CONTEXT::kCancelRequested;
    return 1;
}

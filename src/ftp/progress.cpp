#include "ftp/progress.h"

#include "platform/agent_view.h"
#include "platform/run_state.h"

namespace ftp {

std::optional<int> ProgressPercent(std::int64_t count, std::int64_t expected)
{
    if (expected == 0)
        return std::nullopt;
    // 128-bit, so that count * 100 cannot overflow; integer division
    // truncates toward zero, as the percentage must.
    const __int128 percent = static_cast<__int128>(count) * 100 / expected;
    if (percent < 0 || percent > 100)
        return std::nullopt;
    return static_cast<int>(percent);
}

void ShowProgress(std::int64_t counter, platform::RunState& state, platform::AgentView& view,
                  int& lastPainted) noexcept
{
    if (state.ExpectedSize == 0)
        return;
    try {
        std::int64_t count = 0;
        if (__builtin_add_overflow(counter, state.ResumeOffset, &count))
            return;
        const auto percent = ProgressPercent(count, state.ExpectedSize);
        if (!percent)
            return;
        view.setProgressPosition(*percent);
        state.TransferredBytes = count;
        // Painting at once only when the value changed keeps the chunk path
        // free of needless repaints.
        if (*percent != lastPainted) {
            lastPainted = *percent;
            view.repaintProgress();
        }
    } catch (...) {
        // A failed update only ends this chunk's work.
    }
}

} // namespace ftp

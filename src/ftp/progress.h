#pragma once

// ProgressPercent and ShowProgress: a transfer's percentage, and the packet handlers' step.

#include <cstdint>
#include <optional>

namespace platform {
class AgentView;
struct RunState;
}

namespace ftp {

// count / expected * 100, truncated toward zero, computed exactly for any
// 64-bit values; nullopt when expected is 0 or the result lies outside 0..100.
std::optional<int> ProgressPercent(std::int64_t count, std::int64_t expected);

// What a packet handler does for one chunk, given the client's counter:
// nothing while ExpectedSize is 0; otherwise the count (counter plus
// ResumeOffset) moves the bar and becomes TransferredBytes when its
// percentage lies in 0..100. The bar is repainted at once only when the
// percentage differs from lastPainted (updated). Never throws.
void ShowProgress(std::int64_t counter, platform::RunState& state, platform::AgentView& view,
                  int& lastPainted) noexcept;

} // namespace ftp

#pragma once
// The one result of every seam: a call into a piece that this build does not hold yet answers
// kJtNotAvailable, changes nothing and leaves its outputs cleared. No other engine result and no
// other message uses the number: message 608 of the engine's message table gives its text.

#include <cstdint>

inline constexpr std::uint32_t kJtNotAvailable = 608;

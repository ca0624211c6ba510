#pragma once
// The Schedule page's words for a trigger (Spanish, code page 1252): its type's name in the
// page's list and a one-line summary such as "A las 9:05 cada día, a partir del 18/12/2026".

#include "platform/JobFile.h"

#include <string>
#include <vector>

namespace platform {

// The page's types, in the order of its list: daily, weekly, monthly by date, once, at system
// start, at logon, when idle.
const std::vector<std::uint32_t>& ScheduleTypes();
std::string ScheduleTypeName(std::uint32_t triggerType);
std::string TriggerSummary(const TASK_TRIGGER& trigger);

} // namespace platform

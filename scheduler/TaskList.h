#pragma once
// The task list's work without widgets: which work items run this installation's jobrun32,
// which of them runs a given definition, and which buttons the list's state allows.

#include "platform/TaskScheduler.h"

#include <string>
#include <vector>

namespace scheduler {

using platform::HRESULT;

// Names of the items whose program is jobrun32 (case-blind), read in batches of 100, each
// batch from its last name to its first. An enumeration or activation failure ends the listing
// with its result; *names keeps what was found until then. Items whose program cannot be read
// are skipped.
HRESULT ListJobRunTasks(platform::ITaskScheduler& scheduler, const std::string& jobRunPath,
                        std::vector<std::string>* names);

// The jobrun32 item whose parameters name the definition (case-blind); a match in a later
// batch replaces one in an earlier. False when none, or when enumeration or an activation
// fails.
bool FindTaskForDefinition(platform::ITaskScheduler& scheduler, const std::string& jobRunPath,
                           const std::string& definition, std::string* name);

struct ButtonStates {
    bool closeDefault, editDefault, editEnabled, deleteEnabled;
};
ButtonStates TaskListButtons(bool listEmpty);

} // namespace scheduler

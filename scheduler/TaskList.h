#pragma once
// The task list's work without widgets: which work items run this installation's jobrun32,
// which of them runs a given definition, and which buttons the list's state allows.

#include "platform/TaskScheduler.h"

#include <string>
#include <vector>

namespace scheduler {

using platform::HRESULT;

// Names of the items whose program is jobrun32 (case-blind), read in batches of 100, each
// batch from its last name to its first. An enumeration failure ends the listing with its
// result; *names keeps what was found until then. Items that cannot be activated (damaged
// files) go by their file name into *damaged, when given, and the listing goes on; items whose
// program cannot be read are skipped.
HRESULT ListJobRunTasks(platform::ITaskScheduler& scheduler, const std::string& jobRunPath,
                        std::vector<std::string>* names,
                        std::vector<std::string>* damaged = nullptr);

// The jobrun32 item whose parameters name the definition (case-blind); a match in a later
// batch replaces one in an earlier; damaged items are passed over. False when none, or when
// the enumeration fails.
bool FindTaskForDefinition(platform::ITaskScheduler& scheduler, const std::string& jobRunPath,
                           const std::string& definition, std::string* name);

struct ButtonStates {
    bool closeDefault, editDefault, editEnabled, deleteEnabled;
};
ButtonStates TaskListButtons(bool listEmpty);

} // namespace scheduler

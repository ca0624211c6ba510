#pragma once
// Restaurar over the chosen items: one run with its answers cleared, a share of the bar per
// item, and the run's first failure told once it has ended.

#include "explorer/main/RestoreFiles.h"

#include <functional>
#include <string>
#include <vector>

class KovaItem;

// Restores every folder (kind 8) and file (kind 9) of items into destination; other kinds are
// passed over. `advance` gets the bar's new position after each item. Returns 7 after a
// cancel, else the run's first failure (0 when there was none).
std::uint32_t RestoreItems(const std::vector<KovaItem*>& items, const std::string& destination,
                           RestoreRun& run, const std::function<void(int)>& advance = {});
// "Error %d.\n%s" with the code's text, for the run's first failure; empty when there was none.
std::string FirstFailureMessage(const RestoreRun& run);

#pragma once
// The one disk snapshot of the program, taken once at start-up.

#include "frontend/model/DiskConfig.h"

DiskConfig& ProcessSnapshot();
bool IsSnapshotTaken();
void SetSnapshotTaken(bool taken);

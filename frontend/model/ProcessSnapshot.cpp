/*
 * Keeps one DiskConfig, built on first use, and a flag that is set separately.
 */
#include "frontend/model/ProcessSnapshot.h"

namespace {
bool taken = false;
} // namespace

DiskConfig& ProcessSnapshot() {
    static DiskConfig snapshot;
    return snapshot;
}

bool IsSnapshotTaken() {
    return taken;
}

void SetSnapshotTaken(bool value) {
    taken = value;
}

#pragma once
// Taking the program's disk snapshot from the engine's lists, once, while the engine runs.

// True when the snapshot is (now) taken.
bool TakeDiskSnapshot();

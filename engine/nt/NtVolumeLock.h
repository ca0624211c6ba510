#pragma once
// The NT build's volume lock: the control requests that can block while the system flushes
// and dismounts run on short-lived threads of their own while the caller shows progress.
// jtLogLock and jtLogUnlock themselves are declared in engine/disk/DiskLayer.h.

#include <cstdint>

// Thread procedures; the argument is a volume handle the thread owns and closes at its end.
// Exit code 1 when the request succeeded, 0 otherwise.
std::uint32_t ThreadedLock(void* volume);
std::uint32_t ThreadedUnlock(void* volume);
// The thread's exit code, after waiting for it behind a progress display (engine message
// 477) that runs from 2 to 100 % every 30 s.
std::uint32_t ntWaitForVolumeThread(void* thread);

#pragma once
// What the NT build adds around engine start and stop and the front end's gate: administrator
// rights, the service database lock (Windows 2000 and XP hold it from start to stop), the
// repair of the Session Manager's BootExecute value, the socket layer's shutdown and the file
// attributes by path that the debug log's close uses.

#include <cstdint>

struct PARTITION_INFO;

bool ntIsAdministrator();
// Silent: a failure leaves the lock not held.
void ntLockServiceDatabase();
void ntUnlockServiceDatabase();
// Whether the lock is held now (tests).
bool ntServiceDatabaseLocked();

// 0, or the engine code of a failed read or write of the value. A first string that holds a
// second entry run on after "*" ("...*autocheck ...") is split there into two strings and
// written back.
std::uint32_t ntCheckBootExecuteKey();

// The socket error table: the library's error number to an engine code (299 for any other).
std::uint32_t WinSockErrorCode(std::uint32_t error);
// 0: nothing in this build starts the socket layer.
std::uint32_t WinSockShutdown();

// Attributes by path, on the host (pi null) or on a partition's file system; flag 0x100 opens
// with mode 257, otherwise 1. 4 for a null path; else the operation's failure, the close's, or 0.
std::uint32_t jtFileGetAttributes(const char* path, std::uint32_t* attributes, PARTITION_INFO* pi,
                                  std::uint32_t flags);
std::uint32_t jtFileSetAttributes(const char* path, std::uint32_t attributes, PARTITION_INFO* pi,
                                  std::uint32_t flags);

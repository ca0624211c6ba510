// ServiceManager.cpp --- the service control manager stand-in.

#include "platform/ServiceManager.h"

#include "platform/Win32Error.h"

namespace platform {

namespace {

// Handles are addresses of these markers: never dereferenced, only compared.
char managerMarker;
char lockMarker;

ServiceManagerApi* current = nullptr;

} // namespace

// Every successful open returns the same address, so validity rests on the count: after two opens
// and one close the handle still works.
SC_HANDLE ServiceManagerStandIn::OpenSCManager(const char*, const char*, std::uint32_t) {
    if (refuse_) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ++open_;
    return &managerMarker;
}

SC_LOCK ServiceManagerStandIn::LockServiceDatabase(SC_HANDLE manager) {
    if (refuse_ || manager != &managerMarker || open_ == 0) {
        SetLastError(refuse_ ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // One flag holds the lock, so a second request fails even through the same manager handle.
    if (locked_) {
        SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
        return nullptr;
    }
    locked_ = true;
    return &lockMarker;
}

// The lock is independent of the open count: closing the last manager leaves it held, and it can
// still be released.
bool ServiceManagerStandIn::UnlockServiceDatabase(SC_LOCK lock) {
    if (refuse_ || lock != &lockMarker || !locked_) {
        SetLastError(refuse_ ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return false;
    }
    locked_ = false;
    return true;
}

bool ServiceManagerStandIn::CloseServiceHandle(SC_HANDLE manager) {
    if (refuse_ || manager != &managerMarker || open_ == 0) {
        SetLastError(refuse_ ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return false;
    }
    --open_;
    return true;
}

ServiceManagerApi& ServiceManager() {
    static ServiceManagerStandIn standIn;
    return current ? *current : standIn;
}

// Stores only the pointer, so the caller must keep manager alive until another replaces it.
ServiceManagerApi* SetServiceManager(ServiceManagerApi* manager) {
    ServiceManagerApi* previous = current;
    current = manager;
    return previous;
}

} // namespace platform

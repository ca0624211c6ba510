#pragma once
// The service control manager calls the NT engine makes: open the manager of the local machine,
// lock and unlock its service database, close. The stand-in keeps the state in the process (a
// test reads whether the database is locked and how many manager handles are open); a second
// lock while one is held is refused with ERROR_SERVICE_DATABASE_LOCKED, as on Windows. A test
// may make every call refuse (ERROR_ACCESS_DENIED).

#include <cstdint>

namespace platform {

using SC_HANDLE = void*;
using SC_LOCK = void*;

inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t ERROR_SERVICE_DATABASE_LOCKED = 1055;

class ServiceManagerApi {
public:
    virtual ~ServiceManagerApi() = default;
    // Null with last error on failure.
    virtual SC_HANDLE OpenSCManager(const char* machine, const char* database,
                                    std::uint32_t access) = 0;
    virtual SC_LOCK LockServiceDatabase(SC_HANDLE manager) = 0;
    virtual bool UnlockServiceDatabase(SC_LOCK lock) = 0;
    virtual bool CloseServiceHandle(SC_HANDLE manager) = 0;
};

class ServiceManagerStandIn : public ServiceManagerApi {
public:
    SC_HANDLE OpenSCManager(const char* machine, const char* database,
                            std::uint32_t access) override;
    SC_LOCK LockServiceDatabase(SC_HANDLE manager) override;
    bool UnlockServiceDatabase(SC_LOCK lock) override;
    bool CloseServiceHandle(SC_HANDLE manager) override;

    bool Locked() const { return locked_; }
    int OpenManagers() const { return open_; }
    // Every call fails from now on (true) or works again (false).
    void Refuse(bool refuse) { refuse_ = refuse; }

private:
    bool locked_ = false;
    int open_ = 0;
    bool refuse_ = false;
};

// The one in force: a process-wide stand-in unless a test set another.
ServiceManagerApi& ServiceManager();
// Puts manager in force (null: the process-wide stand-in again); returns the one it replaces.
ServiceManagerApi* SetServiceManager(ServiceManagerApi* manager);

} // namespace platform

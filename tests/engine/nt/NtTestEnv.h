#pragma once
// What the NT disk-layer tests share: an NT machine profile, the disk double as its devices
// with the emulated ntdll, and the engine singletons of the disk tests.

#include "engine/nt/NtDiskRequests.h"
#include "platform/DiskDouble.h"
#include "platform/SystemLibraries.h"
#include "tests/engine/disk/DiskTestEnv.h"
#include "tests/support/TestEnv.h"

#include <memory>
#include <string>

namespace nttest {

inline std::string NtProfile(const std::string& version, const std::string& more = "") {
    return "[machine]\nfamily = nt\nversion = " + version + "\n" + more;
}

// The disk double on an NT machine of the given version ("4.0", "5.0", "5.1"), with fresh
// ntdll lookups.
class NtDouble {
public:
    explicit NtDouble(const std::string& version = "5.1", const std::string& profileMore = "") {
        jttest::UseMachineProfile(NtProfile(version, profileMore));
        auto owned = std::make_unique<platform::DiskDouble>();
        disks = owned.get();
        disks->SetFamily(platform::Family::NT, version);
        scoped_ = std::make_unique<platform::ScopedDisks>(std::move(owned));
        auto libraries = std::make_unique<platform::LibraryDouble>();
        ntdll = libraries.get();
        scopedLibraries_ = std::make_unique<platform::ScopedLibraries>(std::move(libraries));
        ntForgetNtdllRoutines();
    }
    ~NtDouble() {
        ntForgetNtdllRoutines();
        scopedLibraries_.reset();
        scoped_.reset();
        jttest::UseMachineProfile(jttest::DefaultProfileText());
    }
    NtDouble(const NtDouble&) = delete;
    NtDouble& operator=(const NtDouble&) = delete;

    platform::DiskDouble* disks = nullptr;
    platform::LibraryDouble* ntdll = nullptr;

private:
    std::unique_ptr<platform::ScopedDisks> scoped_;
    std::unique_ptr<platform::ScopedLibraries> scopedLibraries_;
};

} // namespace nttest

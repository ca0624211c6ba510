// The NT additions to engine start and stop: the BootExecute repair, the service database lock,
// and the socket error table.

#include "engine/nt/NtEngineServices.h"

#include "engine/disk/DiskVariant.h"
#include "engine/nt/NtDiskRegistry.h"
#include "platform/Registry.h"
#include "platform/ScriptedRegistry.h"
#include "platform/ServiceManager.h"
#include "tests/engine/nt/NtTestEnv.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks what engine start and stop do on NT: repair the BootExecute registry value, hold the
// service database lock, and translate socket errors. The BootExecute tests write raw bytes under
// this key, run the check and read the bytes back. The registry and the service manager are
// reached through process-wide accessors, so a test sets the state it needs first and puts back
// any replacement it installed.
constexpr char kSession[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Stores the bytes exactly as given, embedded zeros included, and adds no terminator, so a test
// can write malformed lists. A failed ASSERT leaves only this helper, not the calling test.
void SetBootExecute(const std::string& bytes) {
    platform::HKEY k = nullptr;
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kSession,
                                                  platform::KEY_ALL_ACCESS, &k, nullptr),
              0u);
    ASSERT_EQ(
        platform::Registry().RegSetValueEx(k, "BootExecute", platform::REG_MULTI_SZ,
                                           reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           static_cast<std::uint32_t>(bytes.size())),
        0u);
    platform::Registry().RegCloseKey(k);
}

std::string BootExecute() {
    platform::HKEY k = nullptr;
    if (platform::Registry().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kSession,
                                          platform::KEY_READ, &k) != 0)
        return "(no key)";
    // The first query asks just for the size, the second fills a string of that size. Trailing
    // zeros are therefore part of every comparison.
    std::uint32_t size = 0;
    platform::Registry().RegQueryValueEx(k, "BootExecute", nullptr, nullptr, &size);
    std::string bytes(size, '\0');
    platform::Registry().RegQueryValueEx(k, "BootExecute", nullptr,
                                         reinterpret_cast<std::uint8_t*>(bytes.data()), &size);
    platform::Registry().RegCloseKey(k);
    return bytes;
}

// Back to the default every NT system has.
void ForgetBootExecute() {
    platform::HKEY k = nullptr;
    if (platform::Registry().RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, kSession,
                                          platform::KEY_ALL_ACCESS, &k) != 0)
        return;
    platform::Registry().RegDeleteValue(k, "BootExecute");
    platform::Registry().RegCloseKey(k);
}

TEST(BootExecute, TwoEntriesRunTogetherAreSplitAfterTheAsterisk) {
    nttest::NtDouble nt("4.0", "admin = yes\n");
    // The entries are 19 and 15 characters with no zero between them, plus two closing zeros: 36
    // bytes.
    const std::string bad("autocheck autochk *autocheck other\0\0", 36);
    SetBootExecute(bad);
    EXPECT_EQ(ntCheckBootExecuteKey(), 0u);
    // The repair adds three bytes: one zero after the asterisk, which moves the rest up by one,
    // and two more at the end, so 36 becomes 39.
    const std::string want("autocheck autochk *\0autocheck other\0\0\0\0\0", 39);
    EXPECT_EQ(BootExecute(), want);
    // Repaired, it is left alone from then on.
    EXPECT_EQ(ntCheckBootExecuteKey(), 0u);
    EXPECT_EQ(BootExecute(), want);
}

TEST(BootExecute, OneEntryAndTheDefaultAreLeftAlone) {
    nttest::NtDouble nt("4.0", "admin = yes\n");
    ForgetBootExecute();
    EXPECT_EQ(ntCheckBootExecuteKey(), 0u);
    // With the stored value deleted, the read gives the default: 19 characters and two zeros.
    EXPECT_EQ(BootExecute(), std::string("autocheck autochk *\0\0", 21));
    const std::string one("autocheck autochk *\0other\0\0", 27);
    SetBootExecute(one);
    EXPECT_EQ(ntCheckBootExecuteKey(), 0u);
    EXPECT_EQ(BootExecute(), one);
}

// The asterisk sits at index 100 of 40000 bytes, so the new zero must land at 101 and the old tail
// from 101 on must continue at 102. The size again grows by exactly three.
TEST(BootExecute, LongAndUnterminatedValuesStayWithinThemselves) {
    nttest::NtDouble nt("4.0", "admin = yes\n");
    std::string big(40000, 'x');
    big.replace(100, 10, "*autocheck");
    SetBootExecute(big); // no terminating zero at all
    EXPECT_EQ(ntCheckBootExecuteKey(), 0u);
    const std::string after = BootExecute();
    // Fatal on purpose, since the checks below index into the string.
    ASSERT_EQ(after.size(), big.size() + 3);
    EXPECT_EQ(after.substr(0, 101), big.substr(0, 101));
    EXPECT_EQ(after[101], '\0');
    EXPECT_EQ(after.substr(102, big.size() - 101), big.substr(101));
}

TEST(BootExecute, AFailingReadIsTheResult) {
    nttest::NtDouble nt("4.0", "admin = yes\n");
    // The value is written before the scripted registry takes over, so the injected read error is
    // the only thing wrong.
    SetBootExecute(std::string("autocheck autochk *\0\0", 21));
    platform::ScriptedRegistry reg;
    reg.Fail("RegQueryValueEx", 5);
    platform::ScopedRegistry use(reg);
    // The registry error is returned with 10000 added, so 5 becomes 10005, and engine start passes
    // it on unchanged.
    EXPECT_EQ(ntCheckBootExecuteKey(), 10005u);
    EXPECT_EQ(dlEngineStarted(), 10005u);
}

TEST(ServiceDatabase, HeldFromStartToStopOnNt5Only) {
    platform::ServiceManagerStandIn scm;
    platform::SetServiceManager(&scm);
    {
        nttest::NtDouble nt("5.1", "admin = yes\n");
        EXPECT_EQ(dlEngineStarted(), 0u);
        EXPECT_TRUE(scm.Locked());
        EXPECT_EQ(scm.OpenManagers(), 1);
        dlEngineStopping(0);
        EXPECT_FALSE(scm.Locked());
        EXPECT_EQ(scm.OpenManagers(), 0);
    }
    {
        nttest::NtDouble nt("4.0", "admin = yes\n");
        ntDiskInfoRelease();
        EXPECT_EQ(dlEngineStarted(), 0u);
        EXPECT_FALSE(scm.Locked());
        EXPECT_EQ(scm.OpenManagers(), 0);
    }
    {
        // A refusing manager is no failure of the start.
        nttest::NtDouble nt("5.1", "admin = yes\n");
        scm.Refuse(true);
        EXPECT_EQ(dlEngineStarted(), 0u);
        EXPECT_FALSE(ntServiceDatabaseLocked());
        dlEngineStopping(0);
        scm.Refuse(false);
    }
    platform::SetServiceManager(nullptr);
}

// Shutdown returns 0 although this test never started the sockets. In the table, 10061 gives 218
// while its neighbour 10062 gives 299, the same code as the unrelated error 1.
TEST(WinSock, ErrorTableAndShutdown) {
    EXPECT_EQ(WinSockShutdown(), 0u);
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {
        {0, 0},       {997, 230},   {10014, 208}, {10035, 219},
        {10054, 221}, {10061, 218}, {10062, 299}, {1, 299}};
    for (auto [error, code] : rows)
        EXPECT_EQ(WinSockErrorCode(error), code) << error;
}

} // namespace

#pragma once
// Every test starts from the default profile, whether ctest runs it alone or the executable runs
// all its tests in one process: a test that maps its own drives would otherwise leave them to
// the tests after it.

#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

namespace jttest {

class FreshProfile final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        UseMachineProfile(DefaultProfileText());
    }
};

// Call once before RUN_ALL_TESTS.
inline void UseFreshProfileForEachTest() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProfile);
}

} // namespace jttest

/*
 * Runs the tests that need no QApplication, preparing the environment before GoogleTest starts.
 */
#include "tests/support/FreshProfile.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    jttest::PrepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    jttest::UseFreshProfileForEachTest();
    return RUN_ALL_TESTS();
}

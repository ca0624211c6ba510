#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    jttest::PrepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Writes small settings files into fresh temporary folders, opens them for a named program and
 * checks what the getter then returns. An open replaces what an earlier one left, so a test can
 * open several times in a row and see the latest result alone. Closing goes back to the state
 * before any open, and the fixture does it after each test so that no value reaches the next one.
 */
#include "engine/support/ProductSettings.h"

#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

// Binary mode keeps the line ends as the test spells them, \r\n or \n. The stream is a temporary,
// so the file is flushed and closed before the folder is returned.
std::string FolderWith(const std::string& text) {
    const std::string folder = jttest::MakeTempDir("product");
    std::ofstream(folder + "/" + kProductSettingsFile, std::ios::binary) << text;
    return folder;
}

class ProductSettingsTest : public testing::Test {
protected:
    void TearDown() override { CloseProductSettings(); }
};

TEST_F(ProductSettingsTest, BuiltInDefaultsWithoutAFile) {
    EXPECT_TRUE(OpenProductSettings("tempra9x", jttest::MakeTempDir("empty")));
    const ProductSettings& s = GetProductSettings();
    EXPECT_EQ(s.ProductShortName, "Tempra");
    EXPECT_EQ(s.SuiteShortName, "Vantrel");
    EXPECT_EQ(s.VersionNumber, "1.0");
    EXPECT_FALSE(s.RegKey.empty());
    EXPECT_FALSE(s.ProductName.empty());
    EXPECT_EQ(s.HiddenPartitionAccess, 0);
    EXPECT_EQ(s.NetwareFileSystem, 0);
    EXPECT_EQ(s.ShutDown, 0);
    EXPECT_EQ(s.ReReadCount, 2);
    EXPECT_EQ(s.SupportAddress, "https://soporte.belantis.example/");
}

TEST_F(ProductSettingsTest, FileOverridesForAllAndForOneProgram) {
    // ReReadCount stands in both sections: 5 for all programs, 0 for jtkova32 alone. The program's
    // own section wins, even with a zero.
    const std::string folder = FolderWith("[Product]\r\nRegKey=SOFTWARE\\Test\\Key\r\n"
                                          "ReReadCount=5\r\nVersionNumber=2.5\r\n"
                                          "SupportAddress=https://ayuda.example/\r\n"
                                          "[jtkova32]\r\nProductShortName=Kova\r\n"
                                          "HiddenPartitionAccess=1\r\nReReadCount=0\r\n");
    ASSERT_TRUE(OpenProductSettings("jtkova32", folder));
    EXPECT_EQ(GetProductSettings().RegKey, "SOFTWARE\\Test\\Key");
    EXPECT_EQ(GetProductSettings().VersionNumber, "2.5");
    EXPECT_EQ(GetProductSettings().ProductShortName, "Kova");
    EXPECT_EQ(GetProductSettings().HiddenPartitionAccess, 1);
    EXPECT_EQ(GetProductSettings().ReReadCount, 0);

    // The same file for another program: nothing of [jtkova32] applies, so the name falls back to
    // the built-in one and ReReadCount to the 5 of [Product].
    ASSERT_TRUE(OpenProductSettings("tempra9x", folder));
    EXPECT_EQ(GetProductSettings().ProductShortName, "Tempra");
    EXPECT_EQ(GetProductSettings().HiddenPartitionAccess, 0);
    EXPECT_EQ(GetProductSettings().ReReadCount, 5);
    EXPECT_EQ(GetProductSettings().SupportAddress, "https://ayuda.example/");
}

TEST_F(ProductSettingsTest, DamagedValuesAndFilesFallBack) {
    // Numbers out of range are moved to the nearest limit, not refused: -3 becomes 0 and the open
    // still succeeds.
    ASSERT_TRUE(OpenProductSettings("x", FolderWith("[Product]\nReReadCount=-3\n")));
    EXPECT_EQ(GetProductSettings().ReReadCount, 0);
    ASSERT_TRUE(OpenProductSettings("x", FolderWith("[Product]\nReReadCount=999999999\n")));
    EXPECT_EQ(GetProductSettings().ReReadCount, kMaxReReadCount);

    // A failed open drops the values of the open before it: the count is the built-in 2, not
    // kMaxReReadCount.
    EXPECT_FALSE(OpenProductSettings("x", FolderWith("[Product]\nA=" + std::string(60000, 'a'))));
    EXPECT_EQ(GetProductSettings().ReReadCount, 2);
    EXPECT_EQ(GetProductSettings().ProductShortName, "Tempra");

    CloseProductSettings();
    EXPECT_EQ(GetProductSettings().ReReadCount, 2); // no product.ini beside the tests
}

} // namespace

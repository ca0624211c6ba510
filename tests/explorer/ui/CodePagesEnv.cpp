// The explorer's texts are code page 1252; its engine start loads the tables, so the tests load
// them once before any test runs.

#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"

#include <gtest/gtest.h>

namespace {

class CodePages : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
};

[[maybe_unused]] auto* const g_CodePages = ::testing::AddGlobalTestEnvironment(new CodePages);

} // namespace

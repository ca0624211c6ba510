#pragma once
// The string class converts through the engine's code-page tables: tests load the delivered
// ones (CP1252 for the WIN kind, CP850 for DOS) before they use 8-bit text.

#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"

#include <gtest/gtest.h>

class WithCodePages : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
    }
};

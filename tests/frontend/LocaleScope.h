#pragma once
// A machine profile whose number locale is the given one, for the life of the object.

#include "platform/MachineProfile.h"

#include <gtest/gtest.h>
#include <string>

class LocaleScope {
public:
    explicit LocaleScope(const std::string& name) {
        std::string error;
        auto profile =
            platform::MachineProfile::Parse("[machine]\nlocale = " + name + "\n", &error);
        EXPECT_TRUE(profile) << error;
        platform::SetMachine(*profile);
    }
    ~LocaleScope() { platform::ReloadMachine(); }
};

/*
 * Backs the settings interface with a public map that tests can seed, inspect or clear; reading a
 * missing name returns false and leaves the caller's value untouched.
 */
#pragma once
// Window settings held in memory for the main window's tests.

#include "frontend/SettingsStore.h"

#include <map>
#include <string>

class MapStore : public WindowSettingsStore {
public:
    std::map<std::string, std::string> values;
    bool Read(const std::string& name, std::string& value) override {
        const auto it = values.find(name);
        if (it == values.end())
            return false;
        value = it->second;
        return true;
    }
    void Write(const std::string& name, const std::string& value) override { values[name] = value; }
};

#pragma once
// The product settings source: the names, version and feature switches that each program shows
// and obeys. Built-in defaults come from the programs' own texts; a file product.ini beside the
// programs may override any of them, for all programs in [Product] and for one program in a
// section named after it ([jtkova32], [tempra9x], ...).

#include <string>
#include <string_view>

class INIFILE;

struct ProductSettings {
    std::string RegKey; // registry key name under the hive roots
    std::string ProductName;
    std::string ProductShortName;
    std::string SuiteShortName;
    std::string VersionNumber;
    std::string ToolFileName;   // auxiliary tool program; empty: the engine's default
    std::string SupportAddress; // the support web page the front end's help menu opens
    int HiddenPartitionAccess = 0;
    int NetwareFileSystem = 0;
    int ShutDown = 0;
    int ReReadCount = 2; // extra reads of a frame whose check fails

    static ProductSettings BuiltIn();
    // Applies the keys of [Product], then those of the program's own section.
    void Override(INIFILE& ini, std::string_view program);
};

inline constexpr const char* kProductSettingsFile = "product.ini";
// ReReadCount is kept within this, so that a damaged setting cannot stall a read for long.
inline constexpr int kMaxReReadCount = 100;

// Reads the settings for a program once: the built-in defaults, overridden by product.ini in
// the folder given (the programs' own folder when empty). A missing file leaves the defaults; a
// file that cannot be read or parsed leaves them too and gives false.
bool OpenProductSettings(std::string_view program, const std::string& folder = {});
// The settings in force; opened for no program in particular on first use.
const ProductSettings& GetProductSettings();
void CloseProductSettings();

#include "engine/support/ProductSettings.h"

#include "engine/support/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

std::optional<ProductSettings> g_settings;

// Values are texts of at most this many bytes, as the programs' buffers were.
constexpr std::uint32_t kValueLength = 256;

void ReadText(INIFILE& ini, const char* section, const char* key, std::string& out) {
    char buffer[kValueLength];
    if (ini.GetString(section, key, buffer, sizeof buffer))
        out = buffer;
}

void ReadInt(INIFILE& ini, const char* section, const char* key, int& out) {
    int value = 0;
    if (ini.GetInt(section, key, &value))
        out = value;
}

std::string ProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

} // namespace

ProductSettings ProductSettings::BuiltIn() {
    ProductSettings s;
    s.RegKey = "SOFTWARE\\Belantis\\Vantrel";
    s.ProductName = "Vantrel";
    s.ProductShortName = "Tempra";
    s.SuiteShortName = "Vantrel";
    s.VersionNumber = "1.0";
    s.SupportAddress = "https://soporte.belantis.example/";
    return s;
}

void ProductSettings::Override(INIFILE& ini, std::string_view program) {
    const std::string own(program);
    for (const std::string& name : {std::string("Product"), own}) {
        if (name.empty())
            continue;
        const char* section = name.c_str();
        ReadText(ini, section, "RegKey", RegKey);
        ReadText(ini, section, "ProductName", ProductName);
        ReadText(ini, section, "ProductShortName", ProductShortName);
        ReadText(ini, section, "SuiteShortName", SuiteShortName);
        ReadText(ini, section, "VersionNumber", VersionNumber);
        ReadText(ini, section, "ToolFileName", ToolFileName);
        ReadText(ini, section, "SupportAddress", SupportAddress);
        ReadInt(ini, section, "HiddenPartitionAccess", HiddenPartitionAccess);
        ReadInt(ini, section, "NetwareFileSystem", NetwareFileSystem);
        ReadInt(ini, section, "ShutDown", ShutDown);
        ReadInt(ini, section, "ReReadCount", ReReadCount);
    }
    ReReadCount = std::clamp(ReReadCount, 0, kMaxReReadCount);
}

bool OpenProductSettings(std::string_view program, const std::string& folder) {
    g_settings = ProductSettings::BuiltIn();
    // The file lies beside the programs, outside any drive the programs see, so it is read
    // as a host file.
    const std::filesystem::path path =
        std::filesystem::path(folder.empty() ? ProgramFolder() : folder) / kProductSettingsFile;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reading up to the limit is enough: a text that fills it is refused as too large.
    std::string text;
    text.resize(kIniMaxFileSize);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    IniFilePtr ini(IniFileFromMemory(text.data(), text.size(), nullptr, nullptr));
    if (!ini)
        return false;
    ini->SetMemoryOnly();
    g_settings->Override(*ini, program);
    return true;
}

const ProductSettings& GetProductSettings() {
    // A library that reads the settings without its program having opened them (the image
    // store's re-read count) still sees product.ini, for all programs.
    if (!g_settings)
        OpenProductSettings({});
    return *g_settings;
}

void CloseProductSettings() {
    g_settings.reset();
}

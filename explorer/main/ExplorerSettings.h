#pragma once
// What the explorer keeps in the registry under HKEY_LOCAL_MACHINE: the recent images, the image
// extensions and the settings values. New lists are written before the old values go, so a
// failed write never empties a list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint32_t kDefaultSplitSize = 670000000;

// The window's layout values; a value missing from the registry (or not 4 bytes) stays empty.
struct WindowLayout {
    std::optional<std::uint32_t> top, left, height, width, treeWidth, textLabels, statusBar,
        toolbar;
};

class ExplorerSettings {
public:
    // regKey: the product's key; the explorer's key is regKey + "\KOVA".
    explicit ExplorerSettings(std::string regKey) : key_(std::move(regKey) + "\\KOVA") {}

    // ".jti" first, then the stored extensions not yet listed (without regard to case).
    std::vector<std::string> LoadImageExtensions() const;
    bool SaveImageExtensions(const std::vector<std::string>& extensions) const;
    // The stored paths in order, each once (without regard to case).
    std::vector<std::string> LoadRecentImages() const;
    bool SaveRecentImages(const std::vector<std::string>& paths) const;
    // "DefRstrLoc" ("0" or missing: empty) and "DefSplit" (0 or missing: 670,000,000).
    void LoadDefaults(std::string* restoreLocation, std::uint32_t* splitSize) const;
    bool SaveDefaults(const std::string& restoreLocation, std::uint32_t splitSize) const;
    WindowLayout LoadWindowLayout() const;
    bool SaveWindowLayout(const WindowLayout& layout) const;
    std::string ReadOpenDlgDir() const;
    void WriteOpenDlgDir(const std::string& folder) const;

    std::string ExplorerKey() const { return key_; }

private:
    bool SaveList(const std::string& sub, const char* prefix,
                  const std::vector<std::string>& entries) const;
    std::vector<std::string> LoadList(const std::string& sub) const;

    std::string key_;
};

// The file dialogs' filter for the image extensions (".jti" first).
std::string GetImageFilter(const std::vector<std::string>& extensions,
                           const std::string& productShortName);

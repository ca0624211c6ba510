#pragma once
// The engine resource file: numbered message texts and named sections (code pages, alternate
// forms, the language-specific boot record) in one little-endian block that each program embeds.

#include <cstdint>
#include <string>
#include <vector>

// The signature the file starts with, compared without regard to case.
inline constexpr char kResSignature[] = "Belantis resource file\x1A\n";
inline constexpr std::uint32_t kResSignatureLength = sizeof(kResSignature) - 1;

struct RES_SECTION_REF {
    const char* name;  // points into the file, zero-terminated
    std::int32_t size; // 0 or less: alias of the section at index -size
};

struct RES_HEADER {
    std::uint32_t headerLength = 0; // offset of the text area
    std::uint32_t messageCount = 0;
    std::uint32_t textBytes = 0;
    const std::uint8_t* messageEntries = nullptr;
    std::uint32_t sectionCount = 0;
    std::uint32_t sectionDataSize = 0; // the data of the non-alias sections together
};

// Checks the header and the directory. On failure every output is cleared and false returned.
// With sections non-null it also receives the section directory.
bool ResParseHeader(const void* file, std::uint64_t length, RES_HEADER* header,
                    std::vector<RES_SECTION_REF>* sections = nullptr);

class RESOURCE_FILE {
public:
    RESOURCE_FILE();
    ~RESOURCE_FILE();
    RESOURCE_FILE(const RESOURCE_FILE&) = delete;
    RESOURCE_FILE& operator=(const RESOURCE_FILE&) = delete;

    // Builds the message and section tables; with copy the blocks are owned copies, otherwise
    // they point into the caller's file, which must outlive the tables.
    bool LoadStrings(const void* file, std::uint64_t length, bool copy);
    const char* FindString(std::uint32_t id) const;
    // The data and size of a section by its full name (case-blind); null when absent.
    const std::uint8_t* FindSection(const char* name, std::int32_t* size) const;
    void FreeTables();

    std::uint32_t MessageCount() const { return static_cast<std::uint32_t>(messages_.size()); }
    std::uint32_t SectionCount() const { return static_cast<std::uint32_t>(sections_.size()); }

    std::uint32_t codePageKind = 2;
    std::uint32_t engineMode = 0;

private:
    bool Load(const void* file, std::uint64_t length, bool copy);

    struct Message {
        std::uint32_t id;
        const char* text;
    };
    struct Section {
        std::string name;
        const std::uint8_t* data;
        std::int32_t size;
    };
    std::vector<Message> messages_;
    std::vector<Section> sections_;
    std::vector<std::uint8_t> textCopy_;
    std::vector<std::uint8_t> sectionCopy_;
    bool copied_ = false;
    static int instances_;
};

// The program's resource file object.
RESOURCE_FILE& TheResourceFile();

bool ResLoadStrings(const void* file, std::uint64_t length, bool copy);

std::uint32_t enGetEngineMode();
void enSetEngineMode(std::uint32_t mode);

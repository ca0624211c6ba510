// The checks and text fields of the part store's "$JTI" header and "PART" records over
// arbitrary record bytes: first byte picks the kind and the stored size, the rest is the record.

#include "imagestore/PartRecords.h"

#include <cstdint>
#include <cstring>

using namespace imagestore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool header = data[0] & 1;
    // The upper seven bits give 0 to 127: a first byte of 0x0A selects a part record with a slack
    // of 5. Header records ignore it.
    const std::uint32_t storedSlack = data[0] >> 1;
    ++data;
    --size;
    // Bytes the input doesn't supply stay zero, while got keeps the real length for the checks.
    std::uint8_t record[kRecordMax] = {};
    auto got = static_cast<std::uint32_t>(size < kRecordMax ? size : kRecordMax);
    std::memcpy(record, data, got);
    char text[64];
    if (header) {
        if (CheckHeaderRecord(kJtiTag, record, got) != 0)
            return 0;
        // Offset and length come from the record itself, so they are used only after the check has
        // passed.
        ReadRecordText(record, RecU32(record + kJtiTextOffset), RecU32(record + kJtiTextLength),
                       text, sizeof text);
        // The replacement takes the position of the length field, not its value as the read does.
        // Text just read goes back first, then one too long for the 64-byte buffer.
        ReplaceRecordText(record, RecU32(record + kJtiTextOffset), kJtiTextLength, text);
        ReplaceRecordText(record, RecU32(record + kJtiTextOffset), kJtiTextLength,
                          "a description long enough to be cut somewhere near the end of it all "
                          "once the record has filled up with more of these words and more");
        ReadRecordText(record, RecU32(record + kJtiTextOffset), RecU32(record + kJtiTextLength),
                       text, sizeof text);
        return 0;
    }
    // The stored size passed here may exceed the bytes present by up to 127.
    if (!CheckPartRecord(kPartTag, got + storedSlack, record, got))
        return 0;
    std::uint32_t offset = RecU32(record + kPartTextOffset);
    ReadRecordText(record, offset, RecU32(record + kPartNameLength), text, sizeof text);
    ReplaceRecordText(record, offset, kPartNameLength, text);
    // The description follows the name, at two bytes per unit of name length: offset 40 and length
    // 10 give 60. The sum is 64-bit because a length of 0x80000000 would double to 0 in 32 bits
    // and pass the test below.
    std::uint64_t description = offset + 2ull * RecU32(record + kPartNameLength);
    if (description <= kRecordMax) {
        ReplaceRecordText(record, static_cast<std::uint32_t>(description), kPartDescriptionLength,
                          "description");
        ReadRecordText(record, static_cast<std::uint32_t>(description),
                       RecU32(record + kPartDescriptionLength), text, sizeof text);
    }
    return 0;
}

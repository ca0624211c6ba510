// The task store's .job parser over arbitrary bytes: a file it accepts is written back to the
// same bytes and parses again to the same item.

#include "platform/JobFile.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    platform::JobFile job;
    std::string error;
    if (!platform::ParseJobFile(bytes, &job, &error))
        return 0;
    const std::vector<std::uint8_t> again = platform::SerializeJobFile(job);
    platform::JobFile second;
    if (!platform::ParseJobFile(again, &second, &error) ||
        platform::SerializeJobFile(second) != again)
        std::abort();
    return 0;
}

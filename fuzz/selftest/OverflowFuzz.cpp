// Proves that the fuzz stage fails on undefined behaviour: with JT_FUZZ_OVERFLOW=1 in the
// environment every input overflows a signed int, which the sanitizers must turn into a failed
// run; without it the target does nothing.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool overflow = [] {
        const char* flag = std::getenv("JT_FUZZ_OVERFLOW");
        return flag != nullptr && std::strcmp(flag, "1") == 0;
    }();
    volatile int base = overflow ? INT_MAX : 0;
    volatile int sum = base + static_cast<int>(size % 2) + 1 + (size > 0 ? data[0] : 0);
    (void)sum;
    return 0;
}

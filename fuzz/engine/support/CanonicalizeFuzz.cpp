// Paths from outside (command lines, definition files, batch files) through the canonicaliser
// and the default extender's rewrite of device forms.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/support/DefaultFileSysExtender.h"
#include "engine/support/HostFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the buffer length, the rest is the path.
    std::uint32_t length = data[0];
    std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
    source = source.c_str();  // a C string ends at its first NUL
    std::string out(length + 8, '\x7f');
    if (osCanonicalizePath(source.c_str(), length ? out.data() : nullptr, length)) {
        size_t n = std::strlen(out.c_str());
        if (n >= length || n > source.size() || out.find('/') < n)
            std::abort();
        // The rewrite of \\.\X: forms works in place within the same buffer.
        fsxDefault().IsMine(out.data(), length);
        if (std::strlen(out.c_str()) >= length)
            std::abort();
    }
    return 0;
}

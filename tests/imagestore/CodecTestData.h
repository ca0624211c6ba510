#pragma once
// Sample data for the codec tests: real text and binaries from this machine, zeros and noise.

#include <cstdint>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

// The sources of this project's image store, repeated up to `size` bytes.
Bytes Text(std::size_t size);
// The running test program's own bytes, up to `size`.
Bytes Binary(std::size_t size);
Bytes Zeros(std::size_t size);
Bytes Random(std::size_t size, unsigned seed);

struct Sample {
    std::string name;
    Bytes data;
};
// Text, binary, zeros, random and a mix of all four in 20000-byte stretches.
std::vector<Sample> Samples(std::size_t size);

// Runs python3 with the script and arguments (no shell); its exit status.
int RunPython(const std::string& script, const std::vector<std::string>& args);

void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);

} // namespace codectest

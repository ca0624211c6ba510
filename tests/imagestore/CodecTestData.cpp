/*
 * Makes the byte buffers that codec tests feed to encoders and carries them through files to a
 * Python child process and back. Samples builds on the single-kind generators and cuts its mixed
 * buffer from their results. File helpers throw on failure, while RunPython reports it as a return
 * value.
 */
#include "tests/imagestore/CodecTestData.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace codectest {

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

Bytes Text(std::size_t size) {
    Bytes all;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(JT_SOURCE_DIR "/imagestore"))
        files.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the joined text the same between
    // runs over the same sources.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        Bytes b = ReadFile(p.string());
        all.insert(all.end(), b.begin(), b.end());
    }
    Bytes out;
    // The last copy is cut to fit: 250 bytes of source and a size of 600 give 250, 250 and 100.
    while (out.size() < size)
        out.insert(out.end(), all.begin(),
                   all.begin() +
                       static_cast<std::ptrdiff_t>(std::min(all.size(), size - out.size())));
    return out;
}

Bytes Binary(std::size_t size) {
    Bytes b = ReadFile("/proc/self/exe");
    // A shorter executable is returned whole, so the result can be smaller than asked.
    if (b.size() > size)
        b.resize(size);
    return b;
}

Bytes Zeros(std::size_t size) {
    return Bytes(size, 0);
}

Bytes Random(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

std::vector<Sample> Samples(std::size_t size) {
    std::vector<Sample> s = {{"text", Text(size)},
                             {"binary", Binary(size)},
                             {"zeros", Zeros(size)},
                             {"random", Random(size, 11)}};
    Bytes mix;
    for (std::size_t at = 0; mix.size() < size; at += 20000) {
        const Bytes& from = s[(at / 20000) % 4].data;
        std::size_t n = std::min<std::size_t>(20000, size - mix.size());
        // The offset wraps within a short source, then is held back so n bytes remain: for a
        // 70000-byte binary at 340000, 60000 becomes 50000.
        std::size_t start = std::min(at % from.size(), from.size() - n);
        mix.insert(mix.end(), from.begin() + static_cast<std::ptrdiff_t>(start),
                   from.begin() + static_cast<std::ptrdiff_t>(start + n));
    }
    s.push_back({"mixed", std::move(mix)});
    return s;
}

int RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // These pointers refer into argv's strings, so argv must stay unchanged until the spawn.
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, cargv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Exit codes are never negative, so -1 marks a child ended by a signal, like a failed spawn or
    // wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace codectest

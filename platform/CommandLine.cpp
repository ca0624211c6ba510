/*
 * Walks the line once with a single index. The program name comes first, under simpler quoting,
 * then each turn of the outer loop builds one argument. A group left open runs to the end of the
 * line.
 */
#include "platform/CommandLine.h"

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = line.size();
    // The program name.
    std::string program;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"')
            program.push_back(line[i++]);
        if (i < n)
            ++i;
    } else {
        while (i<n&& static_cast<unsigned char>(line[i])> ' ')
            program.push_back(line[i++]);
    }
    // A line starting with a blank still gets an empty program name; only an empty line returns no
    // items.
    if (n == 0)
        return args;
    args.push_back(std::move(program));
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool inQuote = false;
        while (i < n) {
            if (!inQuote && (line[i] == ' ' || line[i] == '\t'))
                break;
            size_t slashes = 0;
            while (i < n && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                // Three backslashes before a quote give 3 / 2 = 1 backslash and, the count being
                // odd, a literal quote.
                if (slashes % 2 == 1) {
                    arg.push_back('"');
                    ++i;
                    continue;
                }
                // In "a""b c the first doubled quote is skipped here and the second below, giving
                // a"b and then c.
                if (inQuote && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    ++i;
                }
                inQuote = !inQuote;
                ++i;
                continue;
            }
            arg.append(slashes, '\\');
            if (i < n && !(!inQuote && (line[i] == ' ' || line[i] == '\t')))
                arg.push_back(line[i++]);
        }
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace platform

#pragma once
// Collects the partition log's lines of level 2 and below while an instance lives.

#include "engine/services/PartitionLog.h"

#include <string>

namespace parttest {

inline std::string& Captured() {
    static std::string text;
    return text;
}

struct LogCapture {
    LogCapture()
        : old(SetPartLogSink([](std::uint32_t level, const char* t) {
              if (level <= 2)
                  Captured() += t;
          })) {
        Captured().clear();
    }
    ~LogCapture() { SetPartLogSink(old); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    PartLogSink old;
};

} // namespace parttest

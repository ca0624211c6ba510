// The whole fault matrix of the FAT change: every kind of change, its n-th write failed or the
// power cut there for n over the whole change, then the next start and the real tools' verdict.
// Prints the pass table; JT_FAULT_POINTS sets how many writes between the first and the last
// are interrupted (24 by default). Run by hand: CI only builds it.
//
//   build/dev/bench/engine/fs/resize/bench_fs_fat_resize_faults [--gtest_filter=*Fat32*]

#include "tests/engine/fs/fat/resize/FaultRun.h"
#include "tests/support/TestEnv.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

using resizetest::FaultVolume;
using resizetest::OPERATION;
using Fault = platform::DiskDouble::WriteFault;

const OPERATION kOperations[] = {
    {"Fat16Grow", 16, 4, false, 13, 4, 16},
    {"Fat16ShrinkHighData", 16, 4, true, 6, 4, 16},
    {"Fat16ClusterUp", 16, 4, true, 10, 8, 16},
    {"Fat16ShrinkClusterDown", 16, 4, false, 6, 2, 16},
    {"Fat12Grow", 12, 64, false, 13, 64, 12},
    {"Fat12Shrink", 12, 64, true, 6, 64, 12},
    {"Fat32Grow", 32, 1, false, 13, 1, 32},
    {"Fat32ShrinkHighData", 32, 1, true, 8, 1, 32},
    {"Fat32ClusterDown", 32, 2, true, 10, 1, 32},
    {"Fat16ToFat32", 16, 4, false, 10, 1, 32},
    {"Fat16ToFat32Grow", 16, 4, true, 13, 1, 32},
    {"Fat32ToFat16", 32, 1, false, 10, 4, 16},
    {"Fat32ToFat16Shrink", 32, 1, true, 8, 4, 16},
};

struct ROW {
    std::string operation;
    const char* fault = "";
    unsigned runs = 0, passed = 0, untouched = 0, failed = 0;
    std::string failedAt;
};

std::vector<ROW>& Rows() {
    static std::vector<ROW> rows;
    return rows;
}

unsigned Points() {
    const char* text = std::getenv("JT_FAULT_POINTS");
    return text != nullptr && std::atoi(text) > 0 ? static_cast<unsigned>(std::atoi(text)) : 24;
}

class Matrix : public FaultVolume, public ::testing::WithParamInterface<OPERATION> {};

TEST_P(Matrix, Run) {
    Prepare(GetParam());
    const auto clean = Run(0, Fault::Fail);
    ASSERT_EQ(clean.code, 0u);
    std::set<std::uint64_t> at{1, clean.writes};
    const unsigned points = Points();
    for (unsigned k = 1; k <= points; ++k) {
        at.insert(1 + (clean.writes - 1) * k / (points + 1));
    }
    for (Fault fault : {Fault::Fail, Fault::Stop}) {
        ROW row;
        row.operation = GetParam().name;
        row.fault = fault == Fault::Fail ? "fail" : "power cut";
        for (std::uint64_t n : at) {
            const auto r = Run(n, fault);
            ++row.runs;
            if (r.problems.empty() && r.type != 0x3C) {
                ++row.passed;
            } else if (r.type == 0x3C && r.recoveryWrites == 0) {
                ++row.untouched;
            } else {
                ++row.failed;
                row.failedAt += " " + std::to_string(n);
                std::printf("%s, %s at write %llu: %.3000s\n", GetParam().name, row.fault,
                            static_cast<unsigned long long>(n), r.problems.c_str());
                if (std::getenv("JT_FAULT_DEBUG") != nullptr) {
                    const std::string& d = DebugText();
                    std::printf("%s\n", d.substr(d.size() > 6000 ? d.size() - 6000 : 0).c_str());
                }
            }
        }
        Rows().push_back(row);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Matrix, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    jttest::PrepareTestProcess();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // passed: old or new volume, whole and typed; untouched: left 0x3C by a recovery that could
    // not verify it and wrote nothing; failed: anything else.
    std::printf("\n%-24s %-10s %5s %7s %10s %7s  failed at\n", "operation", "fault", "runs",
                "passed", "untouched", "failed");
    for (const ROW& row : Rows()) {
        std::printf("%-24s %-10s %5u %7u %10u %7u %s\n", row.operation.c_str(), row.fault, row.runs,
                    row.passed, row.untouched, row.failed, row.failedAt.c_str());
    }
    return result;
}

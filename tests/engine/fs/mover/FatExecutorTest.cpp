// Move maps carried out on volumes made by mkfs.fat with files put in by mtools: afterwards
// fsck.fat -n finds the volume clean, mtools reads every file unchanged, and the FAT on disk is
// exactly the old FAT with every moved cluster renumbered. Refused maps leave the volume as it
// was, byte for byte.

#include "engine/fs/fat/FatExecutor.h"

#include "engine/fs/fat/FatFileSystem.h"
#include "engine/fs/fat/FatLayout.h"
#include "tests/engine/fs/fat/FatDiskFixture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {

using Moves = std::map<std::uint32_t, std::uint32_t>;

std::string Noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

class FatMoves : public fattest::FatVolumeOnDisk {
protected:
    // The fixture's volume, a long-named crowd in D (its directory spans clusters on small
    // clusters), a folder below D and files whose bytes differ everywhere.
    void Make(int bits, std::size_t fill = 0) {
        Build(bits, "MOVER");
        ASSERT_FALSE(HasFatalFailure());
        jtfix::FileSet more;
        for (int i = 0; i < 24; ++i) {
            more.push_back({"D/a long file name number " + std::to_string(i) + ".bin",
                            Noise(700u * (i % 5) + 1, i)});
        }
        more.push_back({"D/E/deep.dat", Noise(5000, 99)});
        more.push_back({"NOISE.BIN", Noise(70000, 7)});
        if (fill != 0) {
            more.push_back({"FILL.BIN", std::string(fill, 'F')});
        }
        jtfix::PutFatFiles(where_, more);
        files_ = {{"/A/B.TXT", std::string(9000, 'x')}, {"/C.TXT", std::string(3, 'c')}};
        for (int i = 0; i < 12; ++i) {
            files_.push_back({"/D/F" + std::to_string(i), std::string(3000u * (i + 1), 'f')});
        }
        for (auto& f : more) {
            files_.push_back({"/" + f.path, f.contents});
        }
        fat_ = FatOnDisk();
    }

    // FAT copy 0 as the image holds it.
    std::vector<std::uint32_t> FatOnDisk() {
        const std::uint32_t n = bpb_.GetFatEntryCount();
        auto region = fattest::ReadSectors(where_, bpb_.GetReservedSectors(),
                                           fat::FatSizeInSectors(bpb_.GetFatType(), n));
        std::vector<std::uint32_t> values(n);
        fat::DecodeEntries(bpb_.GetFatType(), region.data(), region.size(), values.data(), n);
        return values;
    }
    std::vector<std::uint32_t> Used() const {
        std::vector<std::uint32_t> used;
        for (std::uint32_t c = 2; c < fat_.size(); ++c) {
            if (fat_[c] != 0) {
                used.push_back(c);
            }
        }
        return used;
    }
    std::vector<std::uint32_t> Free() const {
        std::vector<std::uint32_t> free;
        for (std::uint32_t c = 2; c < fat_.size(); ++c) {
            if (fat_[c] == 0) {
                free.push_back(c);
            }
        }
        return free;
    }
    std::uint32_t RootCluster() { return fat::Get32(&fattest::ReadSectors(where_, 0, 1)[44]); }

    // Runs the map through a file system of its own; the queue holds `queue` jobs at most.
    std::uint32_t Run(const Moves& moves, std::uint32_t queue = 0) {
        FAT_FILESYSTEM fs(pi_);
        EXPECT_EQ(fs.Init(), 0u);
        MOVE_MAP map(fs.GetBpb()->GetFatEntryCount());
        EXPECT_EQ(map.Init(), 0u);
        for (auto [from, to] : moves) {
            map.SetNextCluster(from, to, false);
        }
        EXECUTOR_FAT executor(&fs);
        executor.SetQueueLimit(queue);
        const std::uint32_t ret = executor.Execute(&map, true, false);
        loopBreaks_ = executor.LoopBreaks();
        EXPECT_EQ(fs.UnInit(), 0u);
        return ret;
    }

    // The moves done: fsck.fat is content, every file reads back, the FAT on disk is the old
    // one renumbered, and a FAT32 root follows its cluster.
    void ExpectMoved(const Moves& moves) {
        auto fsck = jtfix::FsckFat(where_);
        EXPECT_TRUE(fsck.Ok()) << fsck.Describe();
        auto renumber = [&](std::uint32_t c) {
            auto it = moves.find(c);
            return it == moves.end() ? c : it->second;
        };
        std::vector<std::uint32_t> expected(fat_.size(), 0);
        for (std::uint32_t c = 2; c < fat_.size(); ++c) {
            if (fat_[c] != 0) {
                const std::uint32_t v = fat_[c];
                expected[renumber(c)] = fat::IsLink(v) ? renumber(v) : v;
            }
        }
        const auto now = FatOnDisk();
        std::uint32_t wrong = 0;
        for (std::uint32_t c = 2; c < fat_.size(); ++c) {
            if (now[c] != expected[c] && ++wrong <= 5) {
                ADD_FAILURE() << "entry " << c << " is " << now[c] << ", expected " << expected[c];
            }
        }
        EXPECT_EQ(wrong, 0u);
        if (bpb_.GetFatType() == fat::kFat32) {
            EXPECT_EQ(RootCluster(), renumber(bpb_.GetRootCluster()));
        }
        fat_ = now;
        bpb_.SetRootCluster(renumber(bpb_.GetRootCluster()));
    }
    // Data copied wrongly stays wrong through later moves: one look at the end finds it.
    void ExpectFilesUnchanged() {
        for (const auto& f : files_) {
            EXPECT_TRUE(jtfix::FatRead(where_, f.path) == f.contents) << f.path;
        }
    }

    jtfix::FileSet files_;
    std::vector<std::uint32_t> fat_;
    std::uint32_t loopBreaks_ = 0;
};

// Every kind of move on each FAT type, one after the other on the same volume.
TEST_F(FatMoves, ChainsAndLoopsOfEveryKindKeepTheVolumeSound) {
    struct Step {
        const char* name;
        std::function<Moves(const std::vector<std::uint32_t>& used,
                            const std::vector<std::uint32_t>& free)>
            make;
        std::uint32_t queue;
    };
    const std::vector<Step> steps{
        // All used clusters, directories and the FAT32 root among them, into the free top.
        {"forward",
         [](auto& used, auto& free) {
             Moves m;
             for (std::size_t i = 0; i < used.size(); ++i) {
                 m[used[i]] = free[free.size() - used.size() + i];
             }
             return m;
         },
         0},
        // Down by three: chains that overlap the clusters being moved.
        {"overlapping backward",
         [](auto& used, auto&) {
             Moves m;
             for (std::uint32_t c : used) {
                 m[c] = c - 3;
             }
             return m;
         },
         0},
        // All of it down to the bottom.
        {"backward",
         [](auto& used, auto& free) {
             Moves m;
             for (std::size_t i = 0; i < used.size(); ++i) {
                 m[used[i]] = free[i];
             }
             return m;
         },
         0},
        // Forward by three where the cluster three up is free or moves too: chains that end on
        // free clusters.
        {"overlapping forward",
         [](auto& used, auto& free) {
             Moves m;
             for (auto c = used.rbegin(); c != used.rend(); ++c) {
                 if (m.count(*c + 3) || std::binary_search(free.begin(), free.end(), *c + 3)) {
                     m[*c] = *c + 3;
                 }
             }
             return m;
         },
         0},
        // Neighbours swap places.
        {"two-loops",
         [](auto& used, auto&) {
             Moves m;
             for (std::size_t i = 0; i + 1 < used.size(); i += 2) {
                 m[used[i]] = used[i + 1];
                 m[used[i + 1]] = used[i];
             }
             return m;
         },
         0},
        // Rings of five, and one ring of all the rest, longer than the queue.
        {"longer cycles",
         [](auto& used, auto&) {
             Moves m;
             std::size_t i = 0;
             for (; i + 5 <= used.size() / 2; i += 5) {
                 for (std::size_t k = 0; k < 5; ++k) {
                     m[used[i + k]] = used[i + (k + 1) % 5];
                 }
             }
             const std::size_t rest = used.size() - i;
             for (std::size_t k = 0; k < rest; ++k) {
                 m[used[i + k]] = used[i + (k + 1) % rest];
             }
             return m;
         },
         7},
    };
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        TearDown();
        Make(bits);
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            const Moves moves = step.make(Used(), Free());
            ASSERT_FALSE(moves.empty());
            ASSERT_EQ(Run(moves, step.queue), 0u);
            ExpectMoved(moves);
            if (step.queue != 0) {
                EXPECT_GE(loopBreaks_, 1u);
            }
        }
        ExpectFilesUnchanged();
    }
}

// A map that cannot be carried out is refused before anything is written.
TEST_F(FatMoves, CraftedMapsAreRefusedAndChangeNothing) {
    Make(16);
    ASSERT_FALSE(HasFatalFailure());
    const auto used = Used();
    const auto free = Free();
    const std::uint32_t last = bpb_.GetLastCluster();
    const std::vector<std::pair<const char*, Moves>> cases{
        {"beyond the last cluster", {{used[0], last + 1}}},
        {"to cluster 1", {{used[0], 1}}},
        {"two onto one", {{used[0], free[0]}, {used[1], free[0]}}},
        {"a free source", {{free[1], free[2]}}},
        {"onto a cluster that stays", {{used[0], used[1]}}},
    };
    const std::string before = jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes());
    for (const auto& [name, moves] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Run(moves), kMoveMapInconsistent);
    }
    EXPECT_TRUE(jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes()) == before);
}

// A ring longer than the queue needs a cluster that is free and takes no part in the moves.
TEST_F(FatMoves, ALongRingWithoutATemporaryClusterIsRefused) {
    // Clusters of 32 KiB: a file of 60 MB leaves fewer free clusters than used ones.
    Make(12, 60u << 20);
    ASSERT_FALSE(HasFatalFailure());
    const auto used = Used();
    const auto free = Free();
    // Every free cluster becomes the target of a move from outside the ring.
    Moves moves;
    const std::size_t ring = 10;
    for (std::size_t k = 0; k < ring; ++k) {
        moves[used[k]] = used[(k + 1) % ring];
    }
    ASSERT_GE(used.size(), ring + free.size());
    for (std::size_t i = 0; i < free.size(); ++i) {
        moves[used[ring + i]] = free[i];
    }
    const std::string before = jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes());
    EXPECT_EQ(Run(moves, 4), kMoveMapInconsistent);
    EXPECT_TRUE(jtfix::ReadAt(where_.image, where_.Offset(), where_.Bytes()) == before);
}

} // namespace

namespace {

// One write of a run fails (the disk would answer the others): the run stops there and reports
// the failure, and the volume, written back from the double, still holds every file whole: the
// old clusters keep their links until the directories point at the new ones. What the stop
// leaves (FAT copies that differ, old clusters still marked used) is the recovery's to tidy.
TEST(FatMovesFailing, AFailedWriteStopsTheRunAndLosesNoFile) {
    const std::string dir = jttest::MakeTempDir("movefail");
    auto image = jtfix::DiskImage::OfCylinders(dir + "/disk.img", 4);
    auto parts = image.Partition({{0x06, 3}});
    const auto where = jtfix::ExtentOf(image, parts[0]);
    jtfix::FatOptions options;
    options.fatBits = 16;
    options.sectorsPerCluster = 4;
    jtfix::FileSet files;
    for (int i = 0; i < 6; ++i) {
        files.push_back({"DIR/FILE" + std::to_string(i), Noise(3000u * (i + 1), 40 + i)});
    }
    files.push_back({"ROOT.BIN", Noise(9000, 50)});
    jtfix::MakeFat(where, options, files);
    const std::string pristine = dir + "/pristine.img";
    jtfix::CreateSparseFile(pristine, image.Sectors() * 512);
    jtfix::CopyRange(image.Path(), 0, pristine, 0, image.Sectors() * 512);
    // Files, directories and moves all lie in the volume's first 2 MB.
    const std::uint64_t span = where.start + 4096;

    for (unsigned nth : {1u, 2u, 3u, 4u, 6u, 9u, 14u}) {
        SCOPED_TRACE(nth);
        jtfix::CopyRange(pristine, 0, image.Path(), 0, span * 512);
        disktest::Double d;
        d.disks->AddDisk(image.Sectors());
        d.disks->AddDrive('C', platform::DriveKind::Fixed, 0, where.start);
        // The volume's sectors that hold anything go into the double.
        const auto whole = jtfix::WholeFile(image.Path());
        for (std::uint64_t s = 0; s < span; s += 64) {
            const std::uint64_t n = std::min<std::uint64_t>(64, span - s);
            auto chunk = fattest::ReadSectors(whole, s, n);
            for (std::uint64_t k = 0; k < n; ++k) {
                if (std::any_of(chunk.begin() + k * 512, chunk.begin() + (k + 1) * 512,
                                [](std::uint8_t b) { return b != 0; })) {
                    d.disks->WriteSectors(0, s + k, chunk.data() + k * 512, 1);
                }
            }
        }
        disktest::EngineEnv env;
        env.UseRealReader();
        ASSERT_EQ(jtLibOpen(), 0u);
        PARTITION_INFO* pi = disktest::DiskAt(0)->pFirstPi;
        while (pi != nullptr && pi->StartSect != where.start) {
            pi = pi->next;
        }
        ASSERT_NE(pi, nullptr);
        std::uint32_t ret = 0;
        {
            FAT_FILESYSTEM fs(pi);
            ASSERT_EQ(fs.Init(), 0u);
            FAT_BPB_INFO* bpb = fs.GetBpb();
            MOVE_MAP map(bpb->GetFatEntryCount());
            ASSERT_EQ(map.Init(), 0u);
            // Every used cluster swaps with its neighbour, the last one goes up a little.
            std::vector<std::uint32_t> used;
            for (std::uint32_t c = 2; c <= bpb->GetLastCluster(); ++c) {
                if (bpb->GetNextCluster(c) != 0) {
                    used.push_back(c);
                }
            }
            for (std::size_t i = 0; i + 1 < used.size(); i += 2) {
                map.SetNextCluster(used[i], used[i + 1], false);
                map.SetNextCluster(used[i + 1], used[i], false);
            }
            map.SetNextCluster(used.back(), used.back() + 50, false);
            d.disks->FailCall(platform::JTVXD_CODE_WRITE, nth, platform::ERROR_WRITE_PROTECT);
            EXECUTOR_FAT executor(&fs);
            ret = executor.Execute(&map, true, false);
        }
        EXPECT_NE(ret, 0u);
        EXPECT_EQ(d.disks->CountCalls(platform::JTVXD_CODE_WRITE), nth);
        for (std::uint64_t s = 0; s < span; s += 64) {
            const std::uint64_t n = std::min<std::uint64_t>(64, span - s);
            std::vector<std::uint8_t> chunk(n * 512);
            d.disks->ReadSectors(0, s, chunk.data(), n);
            jtfix::WriteAt(image.Path(), s * 512, std::string(chunk.begin(), chunk.end()));
        }
        for (const auto& f : files) {
            EXPECT_TRUE(jtfix::FatRead(where, "/" + f.path) == f.contents) << f.path;
        }
    }
}

} // namespace

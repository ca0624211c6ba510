#pragma once
// A change run on a copy of a filled volume that the disk double holds, with its n-th write
// failed or the power cut there; then the engine starts again with its recovery answered Yes,
// and the real tools judge what is on the disk: the table entry (sfdisk --json), fsck.fat -n,
// and every file with its long name read back by mcopy.

#include "engine/disk/DiskLayer.h"
#include "engine/disk/DiskRecords.h"
#include "platform/DiskDouble.h"
#include "tests/engine/fs/fat/resize/ResizeFixture.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace resizetest {

// One change on a volume as mkfs.fat makes it.
struct OPERATION {
    const char* name;
    int fatBits;           // as made
    int sectorsPerCluster; // as made
    bool highData;         // the files sit at the volume's far end
    int cylinders;         // the new partition size
    int newSectorsPerCluster;
    int newFatBits;
};

struct RUN_RESULT {
    std::uint32_t code = 0;
    std::uint64_t writes = 0;         // writes that reached the disk during the change
    bool newGeometry = false;         // the disk holds the changed volume
    std::uint8_t type = 0;            // the partition's type after the next start
    std::uint64_t recoveryWrites = 0; // writes of the next start (its recovery)
    std::string problems;             // empty when the disk passed every check
    bool accepted = false;            // passed as a state judged before
};

inline std::uint8_t TypeFor(int fatBits) {
    return fatBits == 32 ? 0x0B : fatBits == 12 ? 0x01 : 0x06;
}

class FaultVolume : public ResizeVolume {
protected:
    static constexpr std::uint64_t kChunk = 2048;

    // The volume made and filled; the pristine image kept for every run.
    void Prepare(const OPERATION& op) {
        op_ = op;
        Build(op.fatBits, op.sectorsPerCluster, op.highData);
        // A lower-case 8.3 name and a long name with accents, put in by mtools in UTF-8.
        jtfix::FileSet more{{"lower.txt", "small letters"},
                            {"Accented \xC3\xA9t\xC3\xA9 na\xC3\xAFve.txt", Pattern(5000, 77)}};
        const std::string stage = jttest::MakeTempDir("stage");
        std::vector<std::string> argv{"mcopy", "-i", jtfix::MtoolsImage(where_)};
        for (const auto& f : more) {
            std::ofstream(stage + "/" + f.path, std::ios::binary) << f.contents;
            argv.push_back(stage + "/" + f.path);
        }
        argv.push_back("::/");
        jtfix::RequireTool(argv, Utf8Mtools());
        files_.insert(files_.end(), more.begin(), more.end());
        fs_.reset();
        env_.reset();
        pristine_ = SaveImage();
    }

    static const jtfix::ToolOptions& Utf8Mtools() {
        static const jtfix::ToolOptions options = {
            {}, {{"MTOOLS_SKIP_CHECK", "1"}, {"LC_ALL", "C.UTF-8"}}};
        return options;
    }

    // The sectors of the image that hold something, into the double's disk.
    static void Load(platform::DiskDouble& d, unsigned disk, const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(kChunk * 512);
        for (std::uint64_t at = 0;; at += kChunk) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::uint64_t got = static_cast<std::uint64_t>(in.gcount()) / 512;
            for (std::uint64_t s = 0; s < got; ++s) {
                const char* p = buffer.data() + s * 512;
                bool zero = true;
                for (int i = 0; i < 512 && zero; ++i) {
                    zero = p[i] == 0;
                }
                if (!zero) {
                    d.WriteSectors(disk, at + s, p, 1);
                }
            }
            if (got < kChunk) {
                return;
            }
        }
    }

    // The sectors where the double's disk differs from the image, into the image.
    static void Save(const platform::DiskDouble& d, unsigned disk, const std::string& path,
                     std::uint64_t sectors) {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> mine(kChunk * 512);
        std::vector<char> file(kChunk * 512);
        for (std::uint64_t at = 0; at < sectors; at += kChunk) {
            const std::uint64_t n = std::min(kChunk, sectors - at);
            d.ReadSectors(disk, at, mine.data(), n);
            io.seekg(static_cast<std::streamoff>(at * 512));
            io.read(file.data(), static_cast<std::streamsize>(n * 512));
            io.clear();
            for (std::uint64_t s = 0; s < n; ++s) {
                if (std::memcmp(mine.data() + s * 512, file.data() + s * 512, 512) != 0) {
                    io.seekp(static_cast<std::streamoff>((at + s) * 512));
                    io.write(mine.data() + s * 512, 512);
                }
            }
        }
    }

    static PARTITION_INFO* VolumeAt(std::uint64_t start) {
        DI* di = disktest::DiskAt(0);
        for (PARTITION_INFO* pi = di != nullptr ? di->pFirstPi : nullptr; pi != nullptr;
             pi = pi->next) {
            if (pi->StartSect == start) {
                return pi;
            }
        }
        return nullptr;
    }

    // The change on a fresh copy with the fault (nth 0: none), the next start, and the checks.
    // Limits from the volume, or open ones that let the change's own checks answer.
    // `between` sees the disk after the change and before the next start.
    using BETWEEN = std::function<void(platform::DiskDouble&, unsigned disk)>;
    RUN_RESULT Run(std::uint64_t nth, platform::DiskDouble::WriteFault fault, bool judge = true,
                   bool open = false, const BETWEEN& between = {}) {
        RUN_RESULT r;
        jtfix::RequireTool({"cp", "--sparse=always", pristine_, disk_->Path()});
        const std::uint64_t sectors = std::filesystem::file_size(disk_->Path()) / 512;
        auto owned = std::make_unique<platform::DiskDouble>();
        platform::DiskDouble& disks = *owned;
        disks.SetFamily(platform::Family::Win9x, "4.10");
        const unsigned disk = disks.AddDisk(sectors);
        disks.AddDrive('C', platform::DriveKind::Fixed, disk, where_.start);
        Load(disks, disk, disk_->Path());
        platform::ScopedDisks use(std::move(owned));
        {
            env_ = std::make_unique<disktest::EngineEnv>();
            env_->UseRealReader();
            if (jtLibOpen() != 0 || (pi_ = VolumeAt(where_.start)) == nullptr) {
                r.problems = "the engine did not start on the volume";
                env_.reset();
                return r;
            }
            std::strcpy(pi_->szLabel, "RESIZED");
            Reopen();
            auto limits = MakeLimits(fs_.get(), NewSize(), op_.newSectorsPerCluster * 512u,
                                     op_.newFatBits == 32   ? 3
                                     : op_.newFatBits == 12 ? 1
                                                            : 2,
                                     open);
            if (!limits) {
                r.problems = "no limits for the change";
            } else {
                disks.SetWriteFault(disk, nth, fault);
                disks.LogWrites(disk, log_);
                const std::uint64_t before = disks.WriteCount(disk);
                r.code = fs_->ChangeGeometry(limits.get(), false);
                r.writes = disks.WriteCount(disk) - before;
                disks.LogWrites(disk, nullptr);
            }
            fs_.reset();
            pi_ = nullptr;
            env_.reset();
        }
        disks.SetWriteFault(disk, 0, platform::DiskDouble::WriteFault::Fail);
        if (!judge) {
            return r;
        }
        if (between) {
            between(disks, disk);
        }
        NextStart(disks, disk, sectors, &r);
        return r;
    }

    using LOGGED_WRITES = std::vector<platform::DiskDouble::LoggedWrite>;

    // The disk as a power cut at write nth of a recorded run leaves it (its writes before nth;
    // with torn, the first half of write nth as the double tears it), then the next start and
    // the checks. `accept` may pass the disk after the next start without the tools (it has
    // seen this state judged before); otherwise the disk is judged in full.
    using ACCEPT = std::function<bool(platform::DiskDouble&, unsigned disk)>;
    RUN_RESULT Replay(const LOGGED_WRITES& writes, std::uint64_t nth, bool torn,
                      const ACCEPT& accept = {}) {
        RUN_RESULT r;
        jtfix::RequireTool({"cp", "--sparse=always", pristine_, disk_->Path()});
        const std::uint64_t sectors = std::filesystem::file_size(disk_->Path()) / 512;
        auto owned = std::make_unique<platform::DiskDouble>();
        platform::DiskDouble& disks = *owned;
        disks.SetFamily(platform::Family::Win9x, "4.10");
        const unsigned disk = disks.AddDisk(sectors);
        disks.AddDrive('C', platform::DriveKind::Fixed, disk, where_.start);
        Load(disks, disk, disk_->Path());
        for (std::uint64_t i = 0; i + 1 < nth && i < writes.size(); ++i) {
            const auto& w = writes[i];
            disks.WriteSectors(disk, w.offset / 512, w.data.data(), w.data.size() / 512);
        }
        if (torn && nth >= 1 && nth <= writes.size()) {
            const auto& w = writes[nth - 1];
            std::vector<std::uint8_t> part = w.data;
            if (part.size() > 512) {
                part.resize(part.size() / 512 / 2 * 512);
            } else {
                std::vector<std::uint8_t> old(512);
                disks.ReadSectors(disk, w.offset / 512, old.data(), 1);
                std::memcpy(old.data(), part.data(), 256);
                part = old;
            }
            if (!part.empty()) {
                disks.WriteSectors(disk, w.offset / 512, part.data(), part.size() / 512);
            }
        }
        platform::ScopedDisks use(std::move(owned));
        NextStart(disks, disk, sectors, &r, accept);
        return r;
    }

    // The next start over the disk the double holds, and the checks.
    void NextStart(platform::DiskDouble& disks, unsigned disk, std::uint64_t sectors,
                   RUN_RESULT* out, const ACCEPT& accept = {}) {
        RUN_RESULT& r = *out;
        {
            // The next start: a marked partition is offered to the recovery, which goes on.
            env_ = std::make_unique<disktest::EngineEnv>();
            env_->UseRealReader();
            for (int i = 0; i < 8; ++i) {
                env_->bridge.messageBoxAnswers.push_back(ANSWER_YES);
            }
            const std::uint64_t before = disks.WriteCount(disk);
            jtLibOpen();
            env_.reset();
            r.recoveryWrites = disks.WriteCount(disk) - before;
        }
        if (accept && accept(disks, disk)) {
            std::uint8_t mbr[512];
            disks.ReadSectors(disk, 0, mbr, 1);
            r.type = mbr[446 + 16 + 4];
            r.accepted = true;
            return;
        }
        Save(disks, disk, disk_->Path(), sectors);
        if (r.problems.empty()) {
            Judge(&r);
        }
    }

    // The partition's size after the change: the operation's cylinders unless a case sets it.
    std::uint32_t NewSize() const { return newSize_ != 0 ? newSize_ : Cylinders(op_.cylinders); }

    // The disk holds the old volume or the changed one, whole, typed for what it holds.
    void Judge(RUN_RESULT* r) {
        auto add = [&](const std::string& text) { r->problems += text + "; "; };
        const auto table = jtfix::ReadPartitionTable(disk_->Path());
        const auto& entry = jtfix::FindPartition(table, partitionNumber_);
        r->type = entry.type;
        jtfix::Extent w = where_;
        w.sectors = entry.sectors;
        // A damaged volume can keep the tools busy for ever: a few seconds are enough for a sound
        // one.
        fattest::FsckView view{};
        const std::string scratch = dir_ + "/check.img";
        jtfix::CreateSparseFile(scratch, w.Bytes());
        jtfix::CopyRange(w.image, w.Offset(), scratch, 0, w.Bytes());
        view.result =
            jtfix::RunTool({"timeout", "8", jtfix::FindTool("fsck.fat"), "-n", "-v", scratch});
        view.bytesPerCluster = fattest::NumberBefore(view.result.out, " bytes per cluster");
        view.fatBits = fattest::NumberAfter(view.result.out, "FATs, ");
        view.totalSectors = fattest::NumberBefore(view.result.out, " sectors total");
        if (!view.result.Ok()) {
            add("fsck.fat: " + view.result.Describe());
        }
        // A FAT16 volume of fewer than 65536 sectors may also be typed 0x04: the type the
        // recovery gives it when no marker names the former one.
        auto typed = [&](std::uint64_t size, int bits) {
            return entry.type == TypeFor(bits) ||
                   (bits == 16 && size < 65536 && entry.type == 0x04);
        };
        auto is = [&](std::uint64_t size, int spc, int bits) {
            return entry.sectors == size && typed(size, bits) &&
                   view.bytesPerCluster == spc * 512 && view.fatBits == bits &&
                   view.totalSectors <= static_cast<long long>(size) &&
                   view.totalSectors > static_cast<long long>(size) - 64;
        };
        r->newGeometry = is(NewSize(), op_.newSectorsPerCluster, op_.newFatBits);
        if (!r->newGeometry && !is(originalSectors_, op_.sectorsPerCluster, op_.fatBits)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "neither geometry: type 0x%02X, %llu sectors, %lld bytes per cluster, "
                          "FAT%lld",
                          entry.type, static_cast<unsigned long long>(entry.sectors),
                          view.bytesPerCluster, view.fatBits);
            add(text);
        }
        const std::string out = jttest::MakeTempDir("out");
        auto copied = jtfix::RunTool(
            {"timeout", "8", "mcopy", "-s", "-n", "-i", jtfix::MtoolsImage(w), "::/*", out},
            Utf8Mtools());
        if (!copied.Ok()) {
            add("mcopy: " + copied.Describe());
        }
        for (const auto& f : files_) {
            const std::string host = out + "/" + f.path;
            if (!f.path.empty() && f.path.back() == '/') {
                if (!std::filesystem::is_directory(host)) {
                    add(f.path + " missing");
                }
                continue;
            }
            std::ifstream in(host, std::ios::binary);
            const std::string read((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) {
                add(f.path + " missing");
            } else if (read != f.contents) {
                add(f.path + " changed");
            }
        }
        std::filesystem::remove_all(out);
    }

    // Whether the image is byte for byte the pristine one.
    bool Untouched() const { return SameImage(pristine_); }

    OPERATION op_{};
    std::string pristine_;
    std::uint32_t newSize_ = 0;    // 0: the operation's cylinders
    LOGGED_WRITES* log_ = nullptr; // where Run records the change's writes
};

} // namespace resizetest

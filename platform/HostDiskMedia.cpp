/*
 * Gives sector-level access to disk images and Linux block devices through one DiskMedia type, and
 * opens the disks and floppies that the machine profile lists. OpenDisk and OpenFloppy pick a path
 * and a write mode, and OpenHostMedia checks the path, opens it and wraps the descriptor in a
 * HostDiskMedia. Volume locks are separate objects with descriptors of their own: an exclusive
 * open for a device, a process-wide shared flock for an image. Two tables are shared between
 * threads, each under its own mutex: the image locks held and the last open failure of each disk.
 */
#include "platform/DiskMedia.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

// Owns one descriptor: it can be moved but not copied, and a moved-from Fd holds -1, so the
// descriptor is closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor and leave -1 behind.
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The flock on an image file, shared by every volume lock this process holds on it: flock
// belongs to an open file, so a second open of our own would refuse our first.
struct ImageFlock {
    Fd fd;
};

// Keyed by device and inode, so different paths to one image meet in the same entry. The weak
// pointers leave the lifetime to the lock holders; an expired entry counts as not locked.
struct FlockTable {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<ImageFlock>> locks;
};

FlockTable& Flocks() {
    static FlockTable table;
    return table;
}

// One holder's share of an image's flock. When the last share goes, the descriptor closes and the
// kernel drops the lock.
class SharedLock : public MediaLock {
public:
    explicit SharedLock(std::shared_ptr<ImageFlock> lock) : lock_(std::move(lock)) {}

private:
    std::shared_ptr<ImageFlock> lock_;
};

class ExclusiveOpenLock : public MediaLock {
public:
    explicit ExclusiveOpenLock(Fd fd) : fd_(std::move(fd)) {}

private:
    Fd fd_; // while open, nobody mounts or claims the device
};

// The partition node of a whole-disk device whose partition starts at startSector (512-byte
// units, as sysfs counts), found through sysfs; empty when there is none.
std::string PartitionNode(dev_t disk, std::uint64_t startSector) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path sys =
        "/sys/dev/block/" + std::to_string(major(disk)) + ":" + std::to_string(minor(disk));
    fs::path real = fs::canonical(sys, ec);
    if (ec)
        return {};
    // Partitions are subfolders of the disk's sysfs folder, each with a "partition" and a "start"
    // file. For a startSector of 2048, a subfolder sda1 whose start reads 2048 gives /dev/sda1. If
    // the listing fails, the loop has no entries and the result is empty.
    for (const auto& entry : fs::directory_iterator(real, ec)) {
        std::ifstream start(entry.path() / "start");
        std::uint64_t value = 0;
        if (!fs::exists(entry.path() / "partition") || !(start >> value))
            continue;
        if (value == startSector)
            return "/dev/" + entry.path().filename().string();
    }
    return {};
}

class HostDiskMedia : public DiskMedia {
public:
    HostDiskMedia(Fd fd, std::string path, struct stat st, bool writable)
        : fd_(std::move(fd)), path_(std::move(path)), st_(st), writable_(writable) {
        // stat reports no useful size for a block device, so the kernel is asked. If that fails,
        // size_ stays 0 and transfers of one byte or more are refused with ENXIO; a failed sector
        // size query leaves 512.
        block_ = S_ISBLK(st.st_mode);
        if (block_) {
            std::uint64_t bytes = 0;
            if (::ioctl(fd_.get(), BLKGETSIZE64, &bytes) == 0)
                size_ = bytes;
            int ss = 0;
            if (::ioctl(fd_.get(), BLKSSZGET, &ss) == 0 && ss > 0)
                sectorSize_ = static_cast<std::uint32_t>(ss);
        } else {
            size_ = static_cast<std::uint64_t>(st.st_size);
        }
    }

    std::uint64_t Size() const override { return size_; }
    std::uint32_t SectorSize() const override { return sectorSize_; }
    bool Writable() const override { return writable_; }
    bool IsBlockDevice() const override { return block_; }

    int Read(std::uint64_t offset, void* buffer, std::size_t bytes) override {
        // Subtracting instead of adding avoids overflow: with size 1000 and offset 900, 200 bytes
        // exceed the 100 left. Zero bytes at the very end succeed.
        if (offset > size_ || bytes > size_ - offset)
            return ENXIO;
        auto* p = static_cast<std::uint8_t*>(buffer);
        while (bytes > 0) {
            ssize_t n = ::pread(fd_.get(), p, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            // The range was checked against the size taken at open, so end of file here means the
            // image has shrunk since.
            if (n == 0)
                return ENXIO;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            bytes -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    // Returns 0 or an errno value. On an error midway, the bytes already written stay written.
    int Write(std::uint64_t offset, const void* buffer, std::size_t bytes) override {
        if (!writable_)
            return EROFS;
        // Never beyond the end: an image file does not grow, a disk has no more sectors.
        if (offset > size_ || bytes > size_ - offset)
            return ENXIO;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        while (bytes > 0) {
            ssize_t n = ::pwrite(fd_.get(), p, bytes, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            // No progress without an error would otherwise loop forever.
            if (n == 0)
                return EIO;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            bytes -= static_cast<std::size_t>(n);
        }
        return 0;
    }

    std::optional<MediaGeometry> DeviceGeometry() override {
        if (!block_)
            return std::nullopt;
        struct hd_geometry g {};
        // Zero heads or sectors would divide by zero below, so such an answer counts as no
        // geometry.
        if (::ioctl(fd_.get(), HDIO_GETGEO, &g) != 0 || g.heads == 0 || g.sectors == 0)
            return std::nullopt;
        MediaGeometry m;
        m.heads = g.heads;
        m.sectorsPerTrack = g.sectors;
        // The cylinder field of hd_geometry is only 16 bits wide, so the count comes from the
        // size: 8225280000 bytes in 512-byte sectors with 255 heads and 63 sectors give 16065000 /
        // 16065 = 1000.
        m.cylinders = size_ / sectorSize_ / (std::uint64_t{g.heads} * g.sectors);
        return m;
    }

    int RereadPartitionTable() override {
        if (!block_)
            return 0;
        // The kernel refuses with EBUSY while a partition of the disk is in use. An image has no
        // kernel partition table to refresh, hence the plain success above.
        return ::ioctl(fd_.get(), BLKRRPART) == 0 ? 0 : errno;
    }

    // The lock lasts as long as the returned object. On a device it covers the partition at
    // startSector, or the whole device when that is 0 or matches no partition; on an image it
    // covers the whole file, whatever startSector is.
    std::unique_ptr<MediaLock> LockVolume(std::uint64_t startSector, int* error) override {
        *error = 0;
        if (block_) {
            // A mounted (or otherwise claimed) device refuses an exclusive open.
            std::string node = startSector != 0 ? PartitionNode(st_.st_rdev, startSector) : "";
            if (node.empty())
                node = path_;
            Fd fd(::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
            if (!fd) {
                *error = errno == EBUSY ? EBUSY : errno;
                return nullptr;
            }
            return std::make_unique<ExclusiveOpenLock>(std::move(fd));
        }
        auto& table = Flocks();
        // Held from lookup to insertion: two threads that both found no entry would each open the
        // file, and the second flock would fail against the first.
        std::lock_guard<std::mutex> guard(table.mutex);
        auto key = std::make_pair(st_.st_dev, st_.st_ino);
        if (auto held = table.locks[key].lock())
            return std::make_unique<SharedLock>(held);
        auto lock = std::make_shared<ImageFlock>();
        lock->fd = Fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!lock->fd) {
            *error = errno;
            return nullptr;
        }
        // LOCK_NB reports a lock held elsewhere at once instead of waiting. It is turned into
        // EBUSY, the code a claimed device gives too.
        if (::flock(lock->fd.get(), LOCK_EX | LOCK_NB) != 0) {
            *error = (errno == EWOULDBLOCK) ? EBUSY : errno;
            return nullptr;
        }
        // Stored only once the flock is held, so a live entry stands for a lock in force.
        table.locks[key] = lock;
        return std::make_unique<SharedLock>(std::move(lock));
    }

private:
    Fd fd_;
    std::string path_;
    struct stat st_;
    bool writable_;
    bool block_ = false;
    std::uint64_t size_ = 0;
    std::uint32_t sectorSize_ = 512;
};

} // namespace

// Returns null with an errno value in *error, or the media with *error 0. The media may be
// read-only although writing was asked for, so callers must look at Writable().
std::unique_ptr<DiskMedia> OpenHostMedia(const std::string& path, bool writable, int* error) {
    *error = 0;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        *error = path.empty() ? ENOENT : errno;
        return nullptr;
    }
    // Under test, a block device is never opened, not even to read.
    if (S_ISBLK(st.st_mode) && TestMode()) {
        *error = EACCES;
        return nullptr;
    }
    // Checked before the open because opening a pipe, for one, could block. Folders are refused
    // here as well.
    if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
        *error = ENODEV;
        return nullptr;
    }
    Fd fd;
    if (writable) {
        fd = Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        // Only a refusal of write access falls through to the read-only open below; other errors,
        // such as a missing file, end the attempt.
        if (!fd && errno != EACCES && errno != EROFS && errno != EPERM) {
            *error = errno;
            return nullptr;
        }
        if (!fd)
            writable = false;
    }
    if (!fd)
        fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        *error = errno;
        return nullptr;
    }
    // What was opened is what counts (the path may have changed since the stat).
    if (::fstat(fd.get(), &st) != 0 || (S_ISBLK(st.st_mode) && TestMode()) ||
        (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))) {
        *error = EACCES;
        return nullptr;
    }
    return std::make_unique<HostDiskMedia>(std::move(fd), path, st, writable);
}

const MachineProfile& HostMediaSource::Profile() const {
    return Machine();
}

namespace {

// Holds the latest failure for each disk index; a later successful open of that disk removes it.
std::mutex g_failuresMutex;
std::map<unsigned, std::string> g_openFailures;

} // namespace

std::string DiskOpenFailures() {
    std::lock_guard lock(g_failuresMutex);
    std::string text;
    // The map is ordered, so the lines come out by disk index, with a newline between them but
    // none at the end.
    for (const auto& [index, line] : g_openFailures)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

void ClearDiskOpenFailures() {
    std::lock_guard lock(g_failuresMutex);
    g_openFailures.clear();
}

std::unique_ptr<DiskMedia> HostMediaSource::OpenDisk(unsigned index, int* error) {
    const MachineProfile& p = Machine();
    // An index beyond the profile is not recorded as a failure, since there is no disk to name.
    if (index >= p.disks.size()) {
        *error = ENODEV;
        return nullptr;
    }
    // Without an explicit setting, a disk is writable unless its spec says it is a block device.
    const DiskSpec& d = p.disks[index];
    // Decided before the open: a block device's writability must never come from a stat of a
    // device that test mode forbids.
    bool writable = d.writable.value_or(!d.IsBlockDevice());
    auto media = OpenHostMedia(d.path, writable, error);
    // Taken after the open, so a slow device does not hold up readers of the failure list.
    std::lock_guard lock(g_failuresMutex);
    if (media) {
        g_openFailures.erase(index);
    } else {
        // OpenHostMedia reports a folder as ENODEV, whose system text would not tell the user what
        // is wrong, so a folder gets its own wording.
        std::error_code ec;
        const std::string why = std::filesystem::is_directory(d.path, ec)
                                    ? std::string("a folder, not a disk image or device")
                                    : std::string(std::strerror(*error));
        g_openFailures[index] = "disk " + std::to_string(index) + ", " + d.path + ": " + why;
    }
    return media;
}

std::unique_ptr<DiskMedia> HostMediaSource::OpenFloppy(unsigned unit, int* error) {
    const MachineProfile& p = Machine();
    // A unit can be within the list and still be empty. Floppy failures go only to *error, not to
    // the failure list.
    if (unit >= p.floppies.size() || !p.floppies[unit]) {
        *error = ENODEV;
        return nullptr;
    }
    return OpenHostMedia(p.floppies[unit]->path, p.floppies[unit]->IsWritable(), error);
}

// Builds a text that changes when a disk's path, inode, size or times change, using stat alone, so
// no disk is opened. A disk of 1048576 bytes might add "a.img:12:1048576:1700000000.5:7;", while
// one that cannot be examined adds just "a.img;", so its appearing or vanishing changes the key
// too.
std::string HostMediaSource::StateKey() {
    std::string key;
    for (const DiskSpec& d : Machine().disks) {
        struct stat st {};
        key += d.path;
        if (::stat(d.path.c_str(), &st) == 0) {
            key += ':';
            key += std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                   ":" + std::to_string(st.st_ctim.tv_nsec);
        }
        key += ";";
    }
    return key;
}

} // namespace platform

// Volume locks of INT 21h 440Dh 4Ah/6Ah and FSCTL_LOCK_VOLUME on image files: refused while
// another process holds the image with flock, granted and released otherwise.

#include "tests/platform/DiskTestSupport.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace platform;

namespace {

// `flock -o image sleep 60` in a process group of its own, until destroyed.
class OtherHolder {
public:
    explicit OtherHolder(const std::string& image) : image_(image) {
        // -o: the lock stays with flock itself, so it ends when flock does.
        std::vector<std::string> args = {"flock", "-o", image, "sleep", "60"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // A process group of its own, so that the sleep that flock starts ends with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        EXPECT_EQ(::posix_spawnp(&pid_, "flock", nullptr, &attr, argv.data(), environ), 0)
            << "flock (util-linux) is needed";
        posix_spawnattr_destroy(&attr);
        // Wait until it holds the lock.
        for (int i = 0; i < 500; ++i) {
            if (!Free(image))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "flock never took the image";
    }
    ~OtherHolder() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        // flock's child may have held the lock for a moment before it closed it; wait until
        // the last holder is gone.
        for (int i = 0; i < 500 && !Free(image_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static bool Free(const std::string& image) {
        int fd = ::open(image.c_str(), O_RDONLY);
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

private:
    std::string image_;
    pid_t pid_ = 0;
};

class VolumeLock : public disktest::HostDisks {
protected:
    std::string image_;

    void SetUpImage(const char* family) {
        image_ = disktest::MakeImage(dir_, "disk.img", 4 * 1024 * 1024);
        Use(std::string("[machine]\nfamily = ") + family + "\n[disk0]\npath = " + image_ +
            "\n[drive C]\nfolder = /c\npartition = 0 63\n[drive D]\nfolder = /d\npartition = 0 "
            "4096\n[drive Z]\nfolder = /\n");
    }

    // INT 21h 440Dh with the minor code on a drive (1 = A); the carry and EAX after it.
    std::pair<bool, std::uint32_t> Ioctl(unsigned drive, std::uint32_t cx, std::uint32_t edx = 0) {
        HANDLE h = disks().CreateFileA("\\\\.\\vwin32", 0, 0, OPEN_EXISTING, 0);
        DIOC_REGISTERS r;
        r.reg_EAX = 0x440D;
        r.reg_EBX = drive;
        r.reg_ECX = cx;
        r.reg_EDX = edx;
        r.reg_Flags = 1;
        EXPECT_TRUE(
            disks().DeviceIoControl(h, VWIN32_DIOC_DOS_IOCTL, &r, sizeof r, &r, sizeof r, nullptr));
        disks().CloseHandle(h);
        return {(r.reg_Flags & CARRY_FLAG) != 0, static_cast<std::uint32_t>(r.reg_EAX)};
    }
};

TEST_F(VolumeLock, Win9xLockRefusedWhileAnotherProcessHoldsTheImage) {
    SetUpImage("9x");
    {
        OtherHolder other(image_);
        auto [carry, eax] = Ioctl(3, 0x084A);
        EXPECT_TRUE(carry);
        EXPECT_EQ(eax, DOS_ERROR_ACCESS_DENIED);
        // A drive of the profile without a partition has nothing that can be in use.
        EXPECT_FALSE(Ioctl(26, 0x084A).first);
        EXPECT_FALSE(Ioctl(26, 0x086A).first);
    }
    // Free again: level 0 twice (as the engine locks), two unlocks, then nothing to unlock.
    EXPECT_FALSE(Ioctl(3, 0x484A, 0).first);
    EXPECT_FALSE(Ioctl(3, 0x484A, 4).first);
    // Our own lock holds the image against others.
    int fd = ::open(image_.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Another partition of the same image locks too.
    EXPECT_FALSE(Ioctl(4, 0x484A).first);
    EXPECT_FALSE(Ioctl(4, 0x486A).first);
    EXPECT_FALSE(Ioctl(3, 0x486A).first);
    EXPECT_FALSE(Ioctl(3, 0x486A).first);
    EXPECT_TRUE(Ioctl(3, 0x486A).first);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Unknown letters.
    EXPECT_EQ(Ioctl(17, 0x084A), std::make_pair(true, std::uint32_t{DOS_ERROR_INVALID_DRIVE}));
}

TEST_F(VolumeLock, NtLockRefusedWhileAnotherProcessHoldsTheImage) {
    SetUpImage("nt");
    HANDLE v = disks().CreateFileA("\\\\.\\C:", GENERIC_READ | GENERIC_WRITE, 3, OPEN_EXISTING, 0);
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    std::uint32_t returned = 0;
    {
        OtherHolder other(image_);
        EXPECT_FALSE(
            disks().DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned));
        EXPECT_EQ(disks().GetLastError(), ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(disks().DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned));
    // A second handle of the same volume cannot take it as well.
    HANDLE v2 = disks().CreateFileA("\\\\.\\c:", GENERIC_READ, 3, OPEN_EXISTING, 0);
    EXPECT_FALSE(disks().DeviceIoControl(v2, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(disks().DeviceIoControl(v2, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(disks().GetLastError(), ERROR_NOT_LOCKED);
    int fd = ::open(image_.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(disks().DeviceIoControl(v, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::flock(fd, LOCK_UN);
    // Closing the handle gives a held lock back.
    ASSERT_TRUE(disks().DeviceIoControl(v2, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    disks().CloseHandle(v2);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    disks().CloseHandle(v);
}

} // namespace

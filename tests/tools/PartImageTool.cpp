// Test tool: writes the partitions of a disk image into a part-store image through the image
// store library's exports, each with a used-block map of its own making (the allocation that
// the FAT or ext2 volume records, or every sector), and reads a partition back into a file.
//
//   jtpartimage write DISK IMAGE [--all] [--limit BYTES] [--flags N] [--spb N] [--password P]
//   jtpartimage read IMAGE INDEX OUT [--offset SECTORS] [--password P]
//
// IMAGE is a Windows path or a host path that a drive of the machine profile holds.

#include "imagestore/ImageStoreExports.h"
#include "imagestore/PartStoreExports.h"
#include "platform/DriveMap.h"
#include "tests/support/PasswordCallback.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ext2fs/ext2fs.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Every position read from the partition tables and boot sectors counts sectors of this size. It
// becomes a byte offset only where a file is touched: in Disk::Read calls, in the libext2fs offset
// option and in the seek of Read.
constexpr std::uint64_t kSector = 512;

// Holds the parsed switches for both commands: Write reads all, limit, flags and sectorsPerBlock,
// Read reads offset, and both read password.
struct Options {
    bool all = false;
    std::uint64_t limit = 0;
    std::uint32_t flags = 0;
    std::uint32_t sectorsPerBlock = 4;
    std::uint64_t offset = 0;
    std::u16string password;
};

// start is an absolute sector of the disk, for logical partitions too, since ReadTable has already
// added the base of their chain link. A partition returned by ReadTable has a non-zero type and a
// non-zero sector count.
struct Partition {
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    std::uint8_t type = 0;
    bool logical = false;
};

// Builds the little-endian value byte by byte, so it works at any address and on any host. Table
// fields do sit at odd places: the start of the first entry is at byte 446 + 8 = 454, which is not
// a multiple of 4.
std::uint32_t U16(const std::uint8_t* p) {
    return p[0] | p[1] << 8;
}
std::uint32_t U32(const std::uint8_t* p) {
    return U16(p) | std::uint32_t(U16(p + 2)) << 16;
}

class Disk {
public:
    explicit Disk(const std::string& path) : in_(path, std::ios::binary) {
        in_.seekg(0, std::ios::end);
        // tellg gives -1 when the file did not open, which turns into a huge size here, so Ok must
        // be asked before Size or Read is used.
        size_ = static_cast<std::uint64_t>(in_.tellg());
    }
    bool Ok() const { return bool(in_); }
    std::uint64_t Size() const { return size_; }
    // Reads what lies inside the file; the rest of the buffer is zeros.
    void Read(std::uint64_t offset, void* buffer, std::size_t length) {
        std::memset(buffer, 0, length);
        // A position past the end leaves the zeros in place. It also keeps size_ - offset below
        // from wrapping around.
        if (offset >= size_)
            return;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        // A stream in a failed state ignores seeks and reads, so a state left by an earlier call
        // is dropped first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The engine's file-system kind of a partition type, as the imaging run time records it.
std::uint32_t FsKind(std::uint8_t type) {
    // Only the recorded kind comes from the type byte. Which blocks are stored is decided by what
    // the volume holds, as FatUsed and Ext2Used probe every partition whatever its type.
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
        return 1;
    case 0x0B:
    case 0x0C:
        return 15;
    case 0x07:
        return 4;
    case 0x83:
        return 9;
    default:
        return 0;
    }
}

// The most bytes one run of used blocks moves at a time.
constexpr std::uint64_t kRunBytes = 1 << 20;

// The lowest bit of a byte is its first block, as Write sets it: block 10 is bit 2 of byte 1.
bool IsUsed(const std::vector<std::uint8_t>& bitmap, std::uint64_t b) {
    return bitmap[b / 8] >> (b % 8) & 1;
}

bool IsExtended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// Returns the primary partitions in table order and then the logical ones in chain order. This
// order gives each partition its index in the image. A missing 55 AA signature gives an empty
// list.
std::vector<Partition> ReadTable(Disk& disk) {
    std::vector<Partition> parts;
    std::uint8_t mbr[512];
    disk.Read(0, mbr, sizeof mbr);
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return parts;
    std::uint64_t extended = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr + 446 + 16 * i;
        // A table entry has 16 bytes: the type at 4, the start sector at 8 and the sector count at
        // 12.
        Partition p{U32(e + 8), U32(e + 12), e[4], false};
        if (p.type == 0 || p.sectors == 0)
            continue;
        // The extended partition is only a container, so it is not listed itself; its start is the
        // base for the walk below. With more than one, the last wins.
        if (IsExtended(p.type))
            extended = p.start;
        else
            parts.push_back(p);
    }
    // The chain of logical partitions, bounded by a count a real disk never reaches.
    std::uint64_t ebr = extended;
    for (int hop = 0; ebr && hop < 128; ++hop) {
        std::uint8_t b[512];
        disk.Read(ebr * kSector, b, sizeof b);
        if (b[510] != 0x55 || b[511] != 0xAA)
            break;
        // A logical partition's start counts from its own boot record, while the link to the next
        // record counts from the start of the extended partition. With the extended partition at
        // 1000, an entry start of 63 gives 1063; a link of 500 leads to the record at 1500, where
        // a start of 63 gives 1563.
        Partition p{ebr + U32(b + 446 + 8), U32(b + 446 + 12), b[446 + 4], true};
        if (p.type && p.sectors)
            parts.push_back(p);
        std::uint32_t next = U32(b + 462 + 8);
        // A link of 0 ends the chain, since ebr becomes 0 and the loop condition fails.
        ebr = next ? extended + next : 0;
    }
    return parts;
}

// Sectors of a FAT volume in use: everything before the data area and the clusters that the
// FAT does not list as free. Nullopt when the boot sector is not a FAT one.
std::optional<std::vector<bool>> FatUsed(Disk& disk, const Partition& part) {
    std::uint8_t bs[512];
    disk.Read(part.start * kSector, bs, sizeof bs);
    std::uint32_t bps = U16(bs + 11), spc = bs[13], reserved = U16(bs + 14), fats = bs[16];
    std::uint32_t rootEntries = U16(bs + 17);
    // The 16-bit count is used when it is set; zero means that the 32-bit field holds the count.
    // The FAT size below follows the same rule.
    std::uint64_t total = U16(bs + 19) ? U16(bs + 19) : U32(bs + 32);
    std::uint64_t fatSectors = U16(bs + 22) ? U16(bs + 22) : U32(bs + 36);
    // These checks come before the divisions by bps and spc and keep the volume inside the
    // partition, so that the marks set for the area before the data stay within the vector.
    if (bs[510] != 0x55 || bs[511] != 0xAA || bps != 512 || spc == 0 || (spc & (spc - 1)) ||
        fats == 0 || reserved == 0 || fatSectors == 0 || total == 0 || total > part.sectors)
        return std::nullopt;
    // Rounds the fixed root directory up to whole sectors: 512 entries of 32 bytes take 32
    // sectors. FAT32 has 0 entries here; its root directory lies in ordinary clusters and is found
    // through the FAT.
    std::uint64_t rootSectors = (rootEntries * 32ull + bps - 1) / bps;
    std::uint64_t dataStart = reserved + fats * fatSectors + rootSectors;
    if (dataStart >= total)
        return std::nullopt;
    std::uint64_t clusters = (total - dataStart) / spc;
    // The width of a FAT entry follows from the cluster count alone: 4084 clusters still mean 12
    // bits, 4085 mean 16, and 65525 mean 32.
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    std::vector<std::uint8_t> fat(fatSectors * bps);
    disk.Read((part.start + reserved) * kSector, fat.data(), fat.size());
    // Sized by the partition, not by the volume, since Write looks up every sector of the
    // partition. Sectors behind the volume's end stay unused.
    std::vector<bool> used(part.sectors, false);
    for (std::uint64_t s = 0; s < dataStart; ++s)
        used[s] = true;
    // Cluster numbers start at 2, so cluster 2 is the first of the data area and the last is
    // clusters + 1.
    for (std::uint64_t c = 2; c < clusters + 2; ++c) {
        std::uint32_t entry = 0;
        if (bits == 12) {
            // Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and takes the low
            // 12 bits; cluster 3 starts at byte 4 and takes the high 12 bits.
            std::uint64_t at = c * 3 / 2;
            if (at + 1 >= fat.size())
                break;
            entry = U16(fat.data() + at);
            entry = (c & 1) ? entry >> 4 : entry & 0xFFF;
        } else if (bits == 16) {
            if (c * 2 + 1 >= fat.size())
                break;
            entry = U16(fat.data() + c * 2);
        } else {
            if (c * 4 + 3 >= fat.size())
                break;
            // The top four bits of a FAT32 entry are reserved and do not belong to the cluster
            // number, so an entry with only those bits set still counts as free.
            entry = U32(fat.data() + c * 4) & 0x0FFFFFFF;
        }
        // Only zero means free. End-of-chain and bad-cluster marks are non-zero, so those clusters
        // are stored as well.
        if (entry == 0)
            continue;
        std::uint64_t first = dataStart + (c - 2) * spc;
        for (std::uint64_t s = first; s < first + spc && s < part.sectors; ++s)
            used[s] = true;
    }
    return used;
}

// Sectors of an ext2 volume in use, from its block bitmap as libext2fs reads it.
std::optional<std::vector<bool>> Ext2Used(const std::string& diskPath, const Partition& part) {
    // Lets libext2fs open the volume in place, at its byte offset inside the disk image. The zero
    // flags below open it read-only.
    std::string io = "offset=" + std::to_string(part.start * kSector);
    ext2_filsys fs = nullptr;
    if (ext2fs_open2(diskPath.c_str(), io.c_str(), 0, 0, 0, unix_io_manager, &fs) != 0)
        return std::nullopt;
    std::optional<std::vector<bool>> result;
    if (ext2fs_read_block_bitmap(fs) == 0) {
        // Turns file-system blocks into sectors: a block of 4096 bytes is 8 sectors.
        std::uint64_t perBlock = fs->blocksize / kSector;
        std::vector<bool> used(part.sectors, false);
        blk64_t blocks = ext2fs_blocks_count(fs->super);
        for (blk64_t b = 0; b < blocks; ++b) {
            bool inUse =
                b < fs->super->s_first_data_block || ext2fs_test_block_bitmap2(fs->block_map, b);
            if (!inUse)
                continue;
            for (std::uint64_t s = b * perBlock; s < (b + 1) * perBlock && s < part.sectors; ++s)
                used[s] = true;
        }
        // Block 0 holds the boot sectors on volumes of larger blocks too.
        for (std::uint64_t s = 0; s < 2 && s < part.sectors; ++s)
            used[s] = true;
        result = std::move(used);
    }
    // Reached with or without a readable bitmap; in the second case result is still empty and
    // Write goes on to store every sector.
    ext2fs_close_free(&fs);
    return result;
}

std::string WindowsPath(const std::string& path) {
    return platform::UserPathToWindows(path);
}

int Fail(const char* what, int code) {
    std::fprintf(stderr, "jtpartimage: %s (%d)\n", what, code);
    return 1;
}

// Releases the store on every way out of Write and Read, including the early error returns.
struct Release {
    PartStore* store;
    ~Release() {
        if (store)
            store->Release();
    }
};

// Copies the boot record, then gives each partition its properties, its bitmap and its data, in
// that order, and closes the image at the end. The bitmap has to be complete before the data,
// because the data stream holds used blocks only and Read needs the bitmap to place them.
int Write(const std::string& diskPath, const std::string& imagePath, const Options& o) {
    Disk disk(diskPath);
    if (!disk.Ok())
        return Fail("cannot read the disk image", 0);
    std::vector<Partition> parts = ReadTable(disk);
    int err = 0;
    std::string image = WindowsPath(imagePath);
    PartStore* store =
        PartStoreCreateNew(image.c_str(), o.password.c_str(), static_cast<std::uint32_t>(o.limit),
                           static_cast<std::uint32_t>(o.limit >> 32), o.flags, nullptr, &err);
    if (!store)
        return Fail("cannot create the image", err);
    Release guard{store};
    std::uint8_t mbr[512];
    disk.Read(0, mbr, sizeof mbr);
    // The second call runs only if the first gave 0, so err holds the code of the call that
    // failed.
    if ((err = int(store->CreateMbr())) || (err = int(store->WriteMbr(mbr, sizeof mbr))))
        return Fail("cannot write the boot record copy", err);
    store->CloseMbr();
    const std::uint64_t spb = o.sectorsPerBlock;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const Partition& p = parts[n];
        std::optional<std::vector<bool>> used;
        if (!o.all) {
            used = FatUsed(disk, p);
            if (!used)
                used = Ext2Used(diskPath, p);
        }
        // Reached with --all, or when the partition is neither a FAT nor a readable ext2 volume;
        // then every sector counts as used.
        if (!used)
            used = std::vector<bool>(p.sectors, true);
        // Rounds up, so a partial block at the end is kept: 100 sectors at 3 per block give 34
        // blocks, the last with one sector inside the partition.
        std::uint64_t blocks = (p.sectors + spb - 1) / spb;
        std::vector<std::uint8_t> bitmap((blocks + 7) / 8, 0);
        std::uint64_t usedBlocks = 0;
        for (std::uint64_t b = 0; b < blocks; ++b)
            for (std::uint64_t s = b * spb; s < (b + 1) * spb && s < p.sectors; ++s)
                if ((*used)[s]) {
                    bitmap[b / 8] |= std::uint8_t(1u << (b % 8));
                    ++usedBlocks;
                    break;
                }
        if ((err = int(store->AddPartition(nullptr))))
            return Fail("cannot add a partition", err);
        std::string name = "Partition " + std::to_string(n + 1);
        store->SetPartName(name.c_str());
        store->SetPartFlags(p.logical ? 4 : 0);
        store->SetPartType(p.type);
        store->SetPartFileSystem(FsKind(p.type));
        store->SetPartBytesPerSector(kSector);
        // The casts of the sector and block counts lose nothing: the sector count was a 32-bit
        // table field, and there are never more blocks than sectors.
        store->SetPartSectorCount(static_cast<std::uint32_t>(p.sectors));
        store->SetPartSectorsPerBlock(o.sectorsPerBlock);
        store->SetPartBlockCount(static_cast<std::uint32_t>(blocks));
        store->SetPartUsedBlocks(static_cast<std::uint32_t>(usedBlocks));
        store->SetPartValue32(static_cast<std::uint32_t>(p.start));
        if ((err = int(store->CreateUbmap())) ||
            (err =
                 int(store->WriteStream(bitmap.data(), static_cast<std::uint32_t>(bitmap.size())))))
            return Fail("cannot write the bitmap", err);
        if ((err = int(store->CreateUdata())))
            return Fail("cannot write the data", err);
        // Runs of used blocks move in one read and one write each.
        const std::uint64_t blockBytes = spb * kSector;
        // With 4 sectors per block a block has 2048 bytes and a run holds up to 512 blocks. A
        // block larger than kRunBytes would give 0, so at least one block is moved.
        const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / blockBytes);
        std::vector<std::uint8_t> run(maxRun * blockBytes);
        for (std::uint64_t b = 0; b < blocks;) {
            if (!IsUsed(bitmap, b)) {
                ++b;
                continue;
            }
            // Inside this loop n counts the blocks of the run and hides the partition index n,
            // which the line printed after the loop uses again.
            std::uint64_t n = 1;
            while (n < maxRun && b + n < blocks && IsUsed(bitmap, b + n))
                ++n;
            // The last block may reach past the partition; its tail is zeros.
            std::uint64_t inside = (std::min((b + n) * spb, p.sectors) - b * spb) * kSector;
            // The buffer is reused and Read fills only the first inside bytes, so data of an
            // earlier run could remain behind them. With 100 sectors at 3 per block, block 33 has
            // 512 bytes inside and 1024 bytes of zeros.
            std::fill(run.begin() + static_cast<std::ptrdiff_t>(inside),
                      run.begin() + static_cast<std::ptrdiff_t>(n * blockBytes), 0);
            disk.Read((p.start + b * spb) * kSector, run.data(), inside);
            if ((err = int(store->WriteStream(run.data(), std::uint32_t(n * blockBytes)))))
                return Fail("cannot write the data", err);
            b += n;
        }
        store->CommitPartition();
        // Prints the index that the read command takes, counted from 0, although the stored name
        // counts from 1.
        std::printf("%zu %llu %llu %llu %llu\n", n, (unsigned long long)p.start,
                    (unsigned long long)p.sectors, (unsigned long long)blocks,
                    (unsigned long long)usedBlocks);
    }
    if ((err = int(store->Close())))
        return Fail("cannot close the image", err);
    return 0;
}

// Reverses Write: loads the bitmap, then takes the used blocks from the data stream in order and
// puts each at its own place in the output.
int Read(const std::string& imagePath, std::uint32_t index, const std::string& outPath,
         const Options& o) {
    jttest::PasswordCallback checker(o.password);
    int err = 0;
    std::string image = WindowsPath(imagePath);
    PartStore* store = PartStoreOpenReadOnly(image.c_str(), &checker, &err);
    if (!store)
        return Fail("cannot open the image", err);
    Release guard{store};
    if ((err = int(store->SelectPartition(index))))
        return Fail("no such partition", err);
    std::uint64_t bps = store->GetPartBytesPerSector(), spb = store->GetPartSectorsPerBlock();
    std::uint64_t blocks = store->GetPartBlockCount(), sectors = store->GetPartSectorCount();
    std::uint64_t blockBytes = bps * spb;
    std::uint64_t size = 0;
    // The bitmap must have exactly one bit per block, rounded up to bytes, or IsUsed could look
    // past its end. A block size of 0 would break the division for maxRun, and the upper bound of
    // 16 MiB limits the buffer.
    if ((err = int(store->OpenUbmap(&size))) || size != (blocks + 7) / 8 || blockBytes == 0 ||
        blockBytes > (1u << 24))
        return Fail("bad bitmap", err);
    std::vector<std::uint8_t> bitmap(size);
    std::uint32_t got = 0;
    if ((err = int(store->ReadStream(bitmap.data(), std::uint32_t(size), &got))) || got != size)
        return Fail("cannot read the bitmap", err);
    store->CloseStream();
    if ((err = int(store->OpenUdata(&size))))
        return Fail("cannot open the data", err);
    // Opening for both reading and writing keeps existing contents, so several partitions can be
    // read one after another into the same disk file. It fails when the file does not exist, and
    // only then is one created.
    std::fstream out(outPath, std::ios::in | std::ios::out | std::ios::binary);
    if (!out)
        out.open(outPath, std::ios::out | std::ios::binary);
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, kRunBytes / blockBytes);
    std::vector<std::uint8_t> run(maxRun * blockBytes);
    for (std::uint64_t b = 0; b < blocks;) {
        // An unused block has no bytes in the stream, and its place in the output is left as it
        // was. If blocks 0 and 2 are used, the second block of the stream goes to 2 * blockBytes.
        if (!IsUsed(bitmap, b)) {
            ++b;
            continue;
        }
        std::uint64_t n = 1;
        while (n < maxRun && b + n < blocks && IsUsed(bitmap, b + n))
            ++n;
        auto want = static_cast<std::uint32_t>(n * blockBytes);
        if ((err = int(store->ReadStream(run.data(), want, &got))) || got != want)
            return Fail("cannot read the data", err);
        std::uint64_t end = sectors * bps;
        // Cuts off the padding of the last block, so that nothing behind the partition is
        // overwritten. The inner min gives 0 rather than a wrapped value for a block that starts
        // at or past the end.
        std::uint64_t inside = std::min(n * blockBytes, end - std::min(end, b * blockBytes));
        out.seekp(static_cast<std::streamoff>(o.offset * kSector + b * blockBytes));
        out.write(reinterpret_cast<const char*>(run.data()), static_cast<std::streamsize>(inside));
        b += n;
    }
    return out ? 0 : Fail("cannot write the output", 0);
}

// Widens each char to one code unit without decoding, which is right for ASCII passwords.
std::u16string Utf16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc), plain;
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option that lacks its value falls through to plain, where the extra word breaks the
        // count and leads to the usage text.
        bool more = i + 1 < args.size();
        if (a == "--all")
            o.all = true;
        else if (a == "--limit" && more)
            o.limit = std::stoull(args[++i]);
        else if (a == "--flags" && more)
            o.flags = static_cast<std::uint32_t>(std::stoul(args[++i], nullptr, 0));
        else if (a == "--spb" && more)
            o.sectorsPerBlock = std::max(1u, static_cast<std::uint32_t>(std::stoul(args[++i])));
        else if (a == "--offset" && more)
            o.offset = std::stoull(args[++i]);
        else if (a == "--password" && more)
            o.password = Utf16(args[++i]);
        else
            plain.push_back(a);
    }
    if (plain.size() == 3 && plain[0] == "write")
        return Write(plain[1], plain[2], o);
    if (plain.size() == 4 && plain[0] == "read")
        return Read(plain[1], static_cast<std::uint32_t>(std::stoul(plain[2])), plain[3], o);
    std::fprintf(stderr, "usage: jtpartimage write DISK IMAGE [--all] [--limit BYTES] [--flags N] "
                         "[--spb N] [--password P]\n"
                         "       jtpartimage read IMAGE INDEX OUT [--offset SECTORS] "
                         "[--password P]\n");
    return 2;
}

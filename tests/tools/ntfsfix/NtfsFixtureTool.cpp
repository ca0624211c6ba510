// jtntfsfix: puts into an NTFS volume file what ntfscp cannot, through libntfs-3g on the file
// itself (nothing is mounted): folders, DOS names, sparse files and files fragmented until their
// runs need an attribute list. One command per run:
//   jtntfsfix VOLUME mkdir /PATH
//   jtntfsfix VOLUME write /PATH SIZE SEED        (bytes from the seed)
//   jtntfsfix VOLUME sparse /PATH SIZE SEED       (data in the first and last 4096 bytes only)
//   jtntfsfix VOLUME dosname /PATH SHORT          (a DOS name beside the file's own name)
//   jtntfsfix VOLUME many /PREFIX COUNT SIZE SEED [SUFFIX [WIDTH]]
//                                                 (files /PREFIX0SUFFIX, /PREFIX1SUFFIX ...,
//                                                  numbers zero-padded to WIDTH digits)
//   jtntfsfix VOLUME fragment /A /B CHUNKS SEED   (4096-byte chunks to each in turn; on a small
//                                                   volume they take turns on the clusters)
//   jtntfsfix VOLUME repeat /PATH SIZE CHUNK SEED (a file of SIZE bytes on a volume too small
//                                                   for it: CHUNK bytes of data in one run of
//                                                   clusters, which every further run maps again,
//                                                   so byte n holds byte n % CHUNK of the chunk)
// Exit status 0 on success, 1 with a message on stderr otherwise.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

// Last: the library's headers define min and max as macros.
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "jtntfsfix: %s\n", what.c_str());
    std::exit(1);
}

std::vector<char> Bytes(std::size_t size, unsigned seed, std::size_t from = 0) {
    std::vector<char> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = from + i;
        out[i] = static_cast<char>((at * 31 + seed * 7 + (at >> 9) * 13) & 0xFF);
    }
    return out;
}

// The folder and leaf of "/A/B".
std::pair<std::string, std::string> Split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        Fail("bad path " + path);
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

class Volume {
public:
    explicit Volume(const char* file) : vol_(ntfs_mount(file, 0)) {
        if (vol_ == nullptr)
            Fail(std::string("cannot open ") + file + ": " + std::strerror(errno));
    }
    ~Volume() {
        if (ntfs_umount(vol_, FALSE) != 0)
            std::fprintf(stderr, "jtntfsfix: closing the volume failed\n");
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    ntfs_inode* Open(const std::string& path, ntfs_inode* parent = nullptr) {
        ntfs_inode* ni = ntfs_pathname_to_inode(vol_, parent, path.c_str());
        if (ni == nullptr)
            Fail("no such path " + path);
        return ni;
    }
    ntfs_inode* Create(const std::string& path, mode_t type) {
        auto [folder, leaf] = Split(path);
        ntfs_inode* dir = Open(folder);
        ntfschar* name = nullptr;
        const int length = ntfs_mbstoucs(leaf.c_str(), &name);
        if (length <= 0)
            Fail("bad name " + leaf);
        ntfs_inode* ni = ntfs_create(dir, 0, name, static_cast<u8>(length), type);
        free(name);
        ntfs_inode_close(dir);
        if (ni == nullptr)
            Fail("cannot create " + path + ": " + std::strerror(errno));
        return ni;
    }

private:
    ntfs_volume* vol_;
};

class Data {
public:
    explicit Data(ntfs_inode* ni) : ni_(ni), na_(ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
        if (na_ == nullptr)
            Fail("no data attribute");
    }
    ~Data() {
        ntfs_attr_close(na_);
        ntfs_inode_close(ni_);
    }
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    void Write(s64 at, const std::vector<char>& bytes) {
        if (ntfs_attr_pwrite(na_, at, static_cast<s64>(bytes.size()), bytes.data()) !=
            static_cast<s64>(bytes.size()))
            Fail("write failed: " + std::string(std::strerror(errno)));
    }
    void Truncate(s64 size) {
        if (ntfs_attr_truncate(na_, size) != 0)
            Fail("truncate failed");
    }
    // Maps the clusters of the data's single run over and over until the data is `size`
    // bytes long; the volume's bitmap keeps only the one run.
    void Repeat(s64 size) {
        if (ntfs_attr_map_whole_runlist(na_) != 0 || na_->rl == nullptr || na_->rl[0].lcn < 0 ||
            na_->rl[1].length != 0)
            Fail("the chunk is not one run of clusters");
        const s64 clusterSize = ni_->vol->cluster_size;
        const LCN lcn = na_->rl[0].lcn;
        const s64 length = na_->rl[0].length;
        const s64 clusters = (size + clusterSize - 1) / clusterSize;
        const s64 runs = (clusters + length - 1) / length;
        auto* rl = static_cast<runlist_element*>(
            calloc(static_cast<std::size_t>(runs + 1), sizeof(runlist_element)));
        if (rl == nullptr)
            Fail("no memory");
        for (s64 i = 0; i < runs; ++i) {
            rl[i].vcn = i * length;
            rl[i].lcn = lcn;
            rl[i].length = std::min(length, clusters - i * length);
        }
        rl[runs].vcn = clusters;
        rl[runs].lcn = LCN_ENOENT;
        rl[runs].length = 0;
        free(na_->rl);
        na_->rl = rl;
        na_->allocated_size = clusters * clusterSize;
        na_->data_size = size;
        na_->initialized_size = size;
        if (ntfs_attr_update_mapping_pairs(na_, 0) != 0)
            Fail("cannot write the runs: " + std::string(std::strerror(errno)));
        ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni_, nullptr);
        if (ctx == nullptr ||
            ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) != 0)
            Fail("no data attribute record");
        ATTR_RECORD* a = ctx->attr;
        a->allocated_size = cpu_to_sle64(clusters * clusterSize);
        a->data_size = cpu_to_sle64(size);
        a->initialized_size = cpu_to_sle64(size);
        ntfs_inode_mark_dirty(ctx->ntfs_ino);
        ntfs_attr_put_search_ctx(ctx);
        ni_->data_size = size;
        ni_->allocated_size = clusters * clusterSize;
        NInoFileNameSetDirty(ni_);
    }

private:
    ntfs_inode* ni_;
    ntfs_attr* na_;
};

unsigned long Number(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != 0)
        Fail(std::string("bad number ") + text);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        Fail("usage: jtntfsfix VOLUME COMMAND ARGS...");
    const std::string command = argv[2];
    Volume volume(argv[1]);
    if (command == "mkdir" && argc == 4) {
        ntfs_inode_close(volume.Create(argv[3], S_IFDIR));
    } else if (command == "write" && argc == 6) {
        Data data(volume.Create(argv[3], S_IFREG));
        data.Write(0, Bytes(Number(argv[4]), static_cast<unsigned>(Number(argv[5]))));
    } else if (command == "sparse" && argc == 6) {
        const unsigned long size = Number(argv[4]);
        const unsigned seed = static_cast<unsigned>(Number(argv[5]));
        if (size < 8192)
            Fail("a sparse file needs 8192 bytes or more");
        Data data(volume.Create(argv[3], S_IFREG));
        data.Write(0, Bytes(4096, seed));
        data.Write(static_cast<s64>(size - 4096), Bytes(4096, seed, size - 4096));
    } else if (command == "dosname" && argc == 5) {
        auto [folder, leaf] = Split(argv[3]);
        ntfs_inode* dir = volume.Open(folder);
        // Found from the folder's own record: a second open of the folder would miss the
        // index changes made through the first.
        ntfs_inode* ni = volume.Open(leaf, dir);
        const std::string shortName = argv[4];
        // Closes both records whatever it answers.
        if (ntfs_set_ntfs_dos_name(ni, dir, shortName.c_str(), shortName.size(), 0) != 0)
            Fail("cannot set the DOS name of " + std::string(argv[3]) + ": " +
                 std::strerror(errno));
    } else if (command == "many" && argc >= 7 && argc <= 9) {
        const unsigned long count = Number(argv[4]);
        const std::string suffix = argc >= 8 ? argv[7] : "";
        const unsigned long width = argc == 9 ? Number(argv[8]) : 0;
        for (unsigned long i = 0; i < count; ++i) {
            std::string number = std::to_string(i);
            if (number.size() < width)
                number.insert(0, width - number.size(), '0');
            Data data(volume.Create(argv[3] + number + suffix, S_IFREG));
            data.Write(0, Bytes(Number(argv[5]), static_cast<unsigned>(Number(argv[6]) + i)));
        }
    } else if (command == "fragment" && argc == 7) {
        const unsigned long chunks = Number(argv[5]);
        const unsigned seed = static_cast<unsigned>(Number(argv[6]));
        const unsigned long chunk = 4096;
        Data a(volume.Create(argv[3], S_IFREG));
        Data b(volume.Create(argv[4], S_IFREG));
        for (unsigned long i = 0; i < chunks; ++i) {
            a.Write(static_cast<s64>(i * chunk), Bytes(chunk, seed, i * chunk));
            b.Write(static_cast<s64>(i * chunk), Bytes(chunk, seed + 1, i * chunk));
        }
    } else if (command == "repeat" && argc == 7) {
        const unsigned long size = Number(argv[4]);
        const unsigned long chunk = Number(argv[5]);
        if (chunk == 0 || chunk > size)
            Fail("the chunk must hold between 1 byte and the whole size");
        Data data(volume.Create(argv[3], S_IFREG));
        data.Write(0, Bytes(chunk, static_cast<unsigned>(Number(argv[6]))));
        data.Repeat(static_cast<s64>(size));
    } else {
        Fail("unknown command " + command);
    }
    return 0;
}

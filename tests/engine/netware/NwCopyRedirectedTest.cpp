// A NetWare partition whose hot-fix area holds redirected file and directory blocks, copied with
// dd to the other disk and fixed up there: the copy's blocks are home and free in its tables,
// every file reads the same, and the source keeps its redirection.
#include "engine/fs/FileSystem.h"
#include "engine/netware/NetwpartVolume.h"
#include "tests/engine/netware/NwGapDisks.h"

#include <optional>

namespace {

// Blocks 60-62 of A's area hold the data of HOT's directory block 1 (LDA 168) and of blocks 5
// and 10 of its file X (LDA 200 and 240).
const char kVolumes[] = R"(
  {"name": "HOT", "shift": 3, "segments": [{"part": 0, "blocks": 2000}],
   "files": [{"name": "X", "size": 100000, "seed": 8}, {"name": "Y", "size": 5000, "seed": 9}]})";
const char kRedirected[] = R"(, "redirected": [[60, 200], [61, 240], [62, 168]])";

class NwCopyRedirected : public nwtest::GapDisks {};

TEST_F(NwCopyRedirected, TheCopysBlocksGoHomeAndItsFilesReadTheSame) {
    Write(kVolumes, kRedirected);
    ASSERT_EQ(Check(), "clean\n");
    jtfix::RequireTool({"dd", "if=" + disk0_, "of=" + disk1_, "bs=512",
                        "skip=" + std::to_string(kStartA), "seek=" + std::to_string(kStartT),
                        "count=" + std::to_string(kSizeA), "conv=notrunc", "status=none"});
    std::uint32_t id = 0, sourceId = 0;
    {
        tabletest::Engine engine;
        ASSERT_EQ(enStartEngine(1), 0u);
        PARTITION_INFO* source = At(0, kStartA);
        PARTITION_INFO* target = At(1, kStartT);
        ASSERT_TRUE(source != nullptr && target != nullptr);
        sourceId = source->ulSerial;
        FILESYSTEM* fs = nullptr;
        ASSERT_EQ(OpenFileSystem(target, &fs, FS_OPEN_SHARED, 0, nullptr), 0u);
        auto* nw = dynamic_cast<NETWPART_VOLUME*>(fs);
        ASSERT_NE(nw, nullptr);
        EXPECT_EQ(nw->FixupAfterCopy(nullptr, source, 0), 0u);
        CloseFileSystem(fs);
        id = target->ulSerial;
    }
    EXPECT_NE(id, sourceId);
    // The source as written; the copy checked alone against the same files.
    EXPECT_EQ(Check(), "clean\n");
    const std::string copy = dir_ + "/copy.json";
    jtfix::RequireTool({"python3", "-c",
                        "import json,sys; r=json.load(open(sys.argv[1])); "
                        "p=r['partitions'][0]; "
                        "p.update(image=sys.argv[3], index=1, start=int(sys.argv[4]), "
                        "id=int(sys.argv[5]), redirected=[], mirror_members=[int(sys.argv[5])]); "
                        "r['partitions']=[p]; json.dump(r, open(sys.argv[2], 'w'))",
                        dir_ + "/record.json", copy, disk1_, std::to_string(kStartT),
                        std::to_string(id)});
    EXPECT_EQ(jtfix::RunTool({"python3", JT_NWPART, "check", copy}).out, "clean\n");
    EXPECT_EQ(jtfix::RunTool({"python3", JT_NWPART, "area", disk1_ + ":1"}).out, "clean\n");
}

} // namespace

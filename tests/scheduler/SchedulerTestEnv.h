/*
 * The fixture gives one folder on the host two faces: code under test sees it as drive C: through
 * the machine profile, while the helpers read and write it directly by host path. SetUp fills
 * drive_ and tasks_, and the member helpers build their paths from these. Tasks come from the
 * platform's store and definition files from a Python tool fed with plain lines. The two free
 * functions at the end take host paths and run Python on a folder of .job files, one to add
 * damaged ones and the other to list those refused.
 */
#pragma once
// What the scheduler's tests share: a fresh drive C: with the Task Scheduler's folder, the
// install path in the registry, definition files written by the independent tool, and .job
// files compared byte by byte.

#include "engine/support/CodePage.h"
#include "engine/support/EngineResource.h"
#include "engine/support/ProductSettings.h"
#include "engine/support/ResourceFile.h"
#include "platform/MachineProfile.h"
#include "platform/Registry.h"
#include "platform/TaskScheduler.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace schedtest {

inline std::string InstallInfoKey() {
    return GetProductSettings().RegKey + "\\UserInfo";
}

inline void SetRegString(platform::HKEY root, const std::string& path, const char* name,
                         const std::string& value) {
    platform::HKEY key = nullptr;
    // A failed ASSERT leaves this function alone; the caller carries on, with the test marked as
    // failed.
    ASSERT_EQ(platform::Registry().RegCreateKeyEx(root, path.c_str(), platform::KEY_ALL_ACCESS,
                                                  &key, nullptr),
              0u);
    // REG_SZ data counts its terminating zero, so the 10 characters of C:\Vantrel are stored as 11
    // bytes.
    platform::Registry().RegSetValueEx(key, name, platform::REG_SZ,
                                       reinterpret_cast<const std::uint8_t*>(value.c_str()),
                                       static_cast<std::uint32_t>(value.size() + 1));
    platform::Registry().RegCloseKey(key);
}

class SchedulerEnv : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ResLoadCodePages(EngineResourceData, EngineResourceSize, CP_KIND_WIN));
        ASSERT_TRUE(ResLoadStrings(EngineResourceData, EngineResourceSize, false));
        // This has to come before Profile, which puts drive_ into the text it returns.
        drive_ = jttest::MakeTempDir("drive_c");
        jttest::UseMachineProfile(Profile("yes"));
        std::filesystem::create_directories(drive_ + "/Vantrel/TRDefs");
        // The value is the C: form of the Vantrel folder created just above, so the two must
        // change together.
        SetRegString(platform::HKEY_LOCAL_MACHINE, InstallInfoKey(), "Install Path", "C:\\Vantrel");
        tasks_ = drive_ + "/WINDOWS/Tasks";
        std::filesystem::create_directories(tasks_);
    }
    // A test that needs another machine can pass the result to UseMachineProfile again with other
    // values; drive_ stays the same, so files already written remain in place.
    std::string Profile(const std::string& admin, const std::string& family = "9x") const {
        return "[machine]\nfamily = " + family + "\nadmin = " + admin +
               "\nlocale = es_ES\n[drive C]\nfolder = " + drive_ + "\n";
    }
    // A file that can't be opened gives an empty string, just as an empty file does; HasJob tells
    // the two apart.
    std::string Bytes(const std::string& host) const {
        std::ifstream in(host, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string Job(const std::string& name) const { return Bytes(tasks_ + "/" + name + ".job"); }
    bool HasJob(const std::string& name) const {
        return std::filesystem::exists(tasks_ + "/" + name + ".job");
    }

    // A work item written straight through the store.
    void MakeTask(const std::string& name, const std::string& program,
                  const std::string& parameters, bool trigger = true) {
        std::unique_ptr<platform::ITaskScheduler> store;
        ASSERT_EQ(platform::CreateTaskScheduler(&store), platform::S_OK);
        std::unique_ptr<platform::ITask> task;
        ASSERT_EQ(store->NewWorkItem(name, &task), platform::S_OK);
        task->SetApplicationName(program);
        task->SetParameters(parameters);
        task->SetWorkingDirectory("C:\\Vantrel");
        // The index is needed for the call but not used afterwards, so the trigger keeps the
        // settings it was created with.
        if (trigger) {
            std::uint16_t index = 0;
            task->CreateTrigger(&index);
        }
        // The item got its name from NewWorkItem, so no file name is passed here.
        ASSERT_EQ(task->Save(nullptr, false), platform::S_OK);
    }

    // A definition file in the definitions folder, written by the independent tool.
    // parts: "d1p1 d2p1"; disks: for each disk its size in MB and its partitions' types,
    // letters and labels.
    struct Part {
        // Written as FileSystemType; PartitionType is 6 whatever this holds.
        int fsType;
        char letter;
        std::string label;
    };
    // A disk's number is its position in the vector passed to WriteDefinition.
    struct Disk {
        unsigned sizeMB;
        std::vector<Part> parts;
    };
    void WriteDefinition(const std::string& name, const std::string& partitions,
                         const std::vector<Disk>& disks, const std::string& imageFile,
                         const std::string& description) {
        // DiskConfig needs the sum over the disks: two disks with 2 and 1 partitions give
        // DiskCount=2 and PartitionCount=3, while each disk's section states its own count.
        int total = 0;
        for (const Disk& d : disks)
            total += static_cast<int>(d.parts.size());
        std::string lines =
            "[FileInfo]\nVersion=1\nOriginalPath=C:\\Vantrel\\TRDefs\n"
            "ConfigurationName=" +
            name + "\n[ImageCreation]\nPartitions=" + partitions + "\nImageFile=" + imageFile +
            "\nCompression=HIGH\nPassword=\nSplitSize=0\nDescription=" + description +
            "\nIFC=FALSE\nRAV=FALSE\nVIP=FALSE\n[DiskConfig]\n" +
            "DiskCount=" + std::to_string(disks.size()) +
            "\nPartitionCount=" + std::to_string(total) + "\n";
        for (std::size_t d = 0; d < disks.size(); ++d) {
            // Section names count from 1 but the numbers inside count from 0: the first partition
            // of the second disk is [Disk2.Partition1] with DiskNumber=1 and PartitionNumber=0.
            const std::string disk = "Disk" + std::to_string(d + 1);
            lines += "[" + disk + "]\nDiskNumber=" + std::to_string(d) +
                     "\nDiskSizeMB=" + std::to_string(disks[d].sizeMB) +
                     "\nPartitionCount=" + std::to_string(disks[d].parts.size()) + "\n";
            for (std::size_t p = 0; p < disks[d].parts.size(); ++p) {
                const Part& part = disks[d].parts[p];
                lines += "[" + disk + ".Partition" + std::to_string(p + 1) +
                         "]\nDiskNumber=" + std::to_string(d) +
                         "\nPartitionNumber=" + std::to_string(p) +
                         "\nNonFreePartNumber=" + std::to_string(p) +
                         "\nSectorCount=20480\nSectorsUsed=1024\nIsActive=FALSE\nIsHidden=FALSE\n"
                         "IsLogical=FALSE\nFileSystemType=" +
                         std::to_string(part.fsType) +
                         "\nPartitionType=6\nDriveLetter=" + std::string(1, part.letter) +
                         "\nVolumeLabel=" + part.label + "\n";
            }
        }
        // The input stays outside TRDefs, so that folder receives just the finished .trd file.
        const std::string input = drive_ + "/" + name + ".lines";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool reads it.
        std::ofstream(input, std::ios::binary) << lines;
        ASSERT_EQ(jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/trdread.py write '" +
                                     drive_ + "/Vantrel/TRDefs/" + name + ".trd' scrambled < '" +
                                     input + "'"),
                  0);
    }

    std::string drive_, tasks_;
};

// Damaged .job files beside good ones, made from a good file's bytes: empty, truncated, random,
// a text count far past the file's end, a trigger count past the file's end and a trigger of
// an unknown type.
inline void WriteDamagedJobs(const std::string& folder, const std::string& good) {
    // Text counts are 16-bit and in two-byte characters, so a text of 10 moves the offset by 2 +
    // 20 = 22, while the data blocks count single bytes. Enorme overwrites the first count, at
    // offset 70, with 65535 and keeps the file's length. Tipo changes byte 32 of the first
    // trigger, after the two-byte trigger count, so the good file needs at least one trigger. The
    // fixed seed gives Azar the same 300 bytes on each run.
    const std::string script = R"(
import random, struct, sys
folder, good = sys.argv[1], open(sys.argv[2], 'rb').read()
def put(name, data):
    open(folder + '/' + name + '.job', 'wb').write(data)
put('Vacia', b'')
put('Cortada', good[:40])
put('Azar', bytes(random.Random(7).randrange(256) for _ in range(300)))
put('Enorme', good[:70] + struct.pack('<H', 0xFFFF) + good[72:])
# After the five counted texts and the two data blocks: the trigger count.
at = 70
for _ in range(5):
    at += 2 + 2 * struct.unpack_from('<H', good, at)[0]
for _ in range(2):
    at += 2 + struct.unpack_from('<H', good, at)[0]
put('Disparos', good[:at] + struct.pack('<H', 500) + good[at + 2:])
bad = bytearray(good)
bad[at + 2 + 32] = 99  # the first trigger's type
put('Tipo', bytes(bad))
)";
    // A separate folder keeps the script out of the one being filled with jobs.
    const std::string file = jttest::MakeTempDir("damage") + "/damage.py";
    std::ofstream(file) << script;
    ASSERT_EQ(jttest::RunCommand("python3 '" + file + "' '" + folder + "' '" + good + "'"), 0);
}

// The .job files of the folder that tests/tools/jobfile.py refuses as damaged.
inline std::vector<std::string> RejectedJobs(const std::string& folder) {
    // Each entry is passed to the tool without a check of its extension, and any nonzero exit
    // counts as a refusal. Names keep their .job ending and come in directory order, which is
    // unspecified, so sort them before comparing with a list.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (jttest::RunCommand("python3 " JT_SOURCE_DIR "/tests/tools/jobfile.py dump '" + path +
                               "' >/dev/null 2>&1") != 0)
            names.push_back(entry.path().filename().string());
    }
    return names;
}

} // namespace schedtest

#pragma once
// Disks partitioned by sfdisk, read by the engine, then patched by hand into the damage that the
// table repairer and the recovery of interrupted operations deal with.

#include "engine/support/EngineResource.h"
#include "engine/support/ResourceFile.h"
#include "tests/engine/partitions/PartitionTestEnv.h"
#include "tests/fixtures/ImageIo.h"
#include "tests/fixtures/Volume.h"
#include "tests/fixtures/VolumeCheck.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace repairtest {

using Block = std::array<std::uint8_t, 512>;

inline std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// CHS bytes of a sector in the 255-head, 63-sector geometry that sfdisk's fixture uses, or in
// another number of heads.
inline void PutChs(std::uint8_t* at, std::uint64_t lba, std::uint32_t heads = 255) {
    std::uint64_t cylinder = lba / (heads * 63);
    const std::uint32_t head = static_cast<std::uint32_t>(lba / 63 % heads);
    const std::uint32_t sector = static_cast<std::uint32_t>(lba % 63 + 1);
    if (cylinder > 1023)
        cylinder = 1023;
    at[0] = static_cast<std::uint8_t>(head);
    at[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
    at[2] = static_cast<std::uint8_t>(cylinder);
}

class RepairDisk : public parttest::ImageDisk {
protected:
    RepairDisk() { ResLoadStrings(EngineResourceData, EngineResourceSize, false); }

    Block Read(std::uint64_t sector) const {
        const std::string bytes = jtfix::ReadAt(path_, sector * 512, 512);
        Block b{};
        std::memcpy(b.data(), bytes.data(), b.size());
        return b;
    }
    void Write(std::uint64_t sector, const Block& b) const {
        jtfix::WriteAt(path_, sector * 512,
                       std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    // The 16 bytes of one table entry.
    std::uint8_t* Entry(Block& table, unsigned slot) const {
        return table.data() + 446 + 16 * slot;
    }
    const std::uint8_t* Entry(const Block& table, unsigned slot) const {
        return table.data() + 446 + 16 * slot;
    }

    std::string Bytes() const { return jtfix::ReadAt(path_, 0, jtfix::FileSize(path_)); }
    jttest::ScriptedBridge& Bridge() { return env_->bridge; }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const std::string& c : env_->bridge.calls)
            if (c.rfind("UserMessageBox(", 0) == 0)
                out.push_back(c);
        return out;
    }
    std::vector<jtfix::PartitionInfo> Sfdisk() const { return jtfix::ReadPartitionTable(path_); }
    // sfdisk -V: the table's own consistency, as a tool we did not write sees it.
    jtfix::ToolResult Verify() const { return jtfix::RunTool({"sfdisk", "-V", path_}); }
};

// The engine's messages are in code page 1252; the texts here are UTF-8 of Latin-1 letters.
inline std::string Cp1252(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The message of a question: the heading, the details, the closing line.
inline std::string Question(std::uint32_t error, std::uint64_t sector, const std::string& details) {
    return Cp1252("UserMessageBox(El programa ha detectado un error " + std::to_string(error) +
                  " en la partición que se inicia en el sector " + std::to_string(sector) +
                  " del disco 1.\n\n" + details +
                  "\n¿Desea que El programa corrija este error?,12,)");
}
inline const std::string kNotice =
    Cp1252("UserMessageBox(¡Se corrigió con éxito el error de la tabla de particiones!,1,Exito)");

} // namespace repairtest

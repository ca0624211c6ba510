// Raw bitmap bytes as a volume gives them, loaded into a used-sector map and changed by a stream
// of operations. A map small enough to keep a plain copy answers from the copy; the segmented
// store beneath must agree with it after every step.

#include "engine/fs/StateMap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t Take(unsigned bytes) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < bytes && size > 0; ++i, ++data, --size)
            v |= std::uint32_t{*data} << (8 * i);
        return v;
    }
};

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void Compare(STATE_MAP& map, std::uint32_t bit) {
    Bitmap& store = map.Store();
    Check(map.IsSet(bit) == store.IsSet(bit));
    Check(map.GetNextSet(bit) == store.GetNextSet(bit));
    Check(map.GetNextClear(bit) == store.GetNextClear(bit));
    Check(map.GetPrevSet(bit) == store.GetPrevSet(bit));
    Check(map.GetPrevClear(bit) == store.GetPrevClear(bit));
    std::uint32_t last = map.ValidBits() - 1;
    Check(map.GetSetCount(bit, last, 0xFFFFFFFFu) == store.GetSetCount(bit, last, 0xFFFFFFFFu));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    std::uint32_t bits = in.Take(2) + 1; // 1 to 65536: the map keeps a plain copy
    STATE_MAP map;
    if (map.Create(bits, in.Take(1) & 1) != 0)
        return 0;
    std::uint32_t length = in.Take(2) % ((bits + 7) / 8 + 2);
    std::vector<std::uint8_t> raw(length);
    for (auto& b : raw)
        b = static_cast<std::uint8_t>(in.Take(1));
    map.StoreBits(raw.data(), length);
    while (in.size > 0) {
        std::uint32_t op = in.Take(1);
        std::uint32_t first = in.Take(2) % (bits + 2);
        std::uint32_t count = in.Take(2);
        switch (op % 6) {
        case 0:
            map.SetRange(first, count);
            break;
        case 1:
            map.ClearRange(first, count);
            break;
        case 2:
            map.SetBit(first);
            break;
        case 3:
            map.ClearBit(first);
            break;
        case 4: {
            std::vector<std::uint8_t> back((bits + 7) / 8);
            map.GetBits(back.data(), static_cast<std::uint32_t>(back.size()));
            break;
        }
        default:
            break;
        }
        Compare(map, first % bits);
    }
    return 0;
}

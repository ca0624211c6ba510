#pragma once
// The block kinds of the disk map and the colours they are drawn in.

#include <QColor>
#include <cstdint>

enum TFSType : std::uint8_t {
    fsFAT = 0,
    fsNTFS = 1,
    fsHPFS = 2,
    fsFAT32 = 3,
    fsExt2 = 4,
    fsLSwap = 5,
    fsExtended = 6,
    fsFree = 7,
    fsUnformatted = 8,
    fsOther = 9,
    fsNone = 10,
    fsNetWare = 11,
};

namespace diskmapcolour {
inline const QColor kLime(0x00, 0xFF, 0x00);
inline const QColor kFuchsia(0xFF, 0x00, 0xFF);
inline const QColor kBlue(0x00, 0x00, 0xFF);
inline const QColor kTeal(0x00, 0x80, 0x80);
inline const QColor kPurple(0x80, 0x00, 0x80);
inline const QColor kMaroon(0x80, 0x00, 0x00);
inline const QColor kAqua(0x00, 0xFF, 0xFF);
inline const QColor kGray(0x80, 0x80, 0x80);
inline const QColor kOlive(0x80, 0x80, 0x00);
inline const QColor kYellow(0xFF, 0xFF, 0x00);
inline const QColor kRed(0xFF, 0x00, 0x00);
inline const QColor kSilver(0xC0, 0xC0, 0xC0);
inline const QColor kNavy(0x00, 0x00, 0x80);
// The legend's "Utilizado" colour.
inline const QColor kUsed(0xFF, 0xFF, 0xCC);
// Window-system colours of the classic desktop scheme.
inline const QColor kBtnFace(0xC0, 0xC0, 0xC0);
inline const QColor kBtnShadow(0x80, 0x80, 0x80);
inline const QColor kBtnHighlight(0xFF, 0xFF, 0xFF);
inline const QColor kWindowFrame(0x00, 0x00, 0x00);
} // namespace diskmapcolour

// Values above the last kind draw as fsOther.
QColor FSTypeColour(int kind);

// The used share in percent (0 to 100), rounded; used is clamped to used + free, negative
// sizes count as 0 and an empty total gives 0.
int UsedSharePercent(std::int64_t used, std::int64_t free);

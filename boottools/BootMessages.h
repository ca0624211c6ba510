#pragma once
// The numbered texts of the boot selector: its message table and its error table.

#include <string_view>

namespace boottools {

inline constexpr int kMessageCount = 557;   // numbers 0..556
inline constexpr int kErrorRowCount = 2100; // rows 0..2099; shown as 8000 + row

// Message numbers the program uses.
enum Msg : int {
    kMsgSeveralHomes = 278,
    kMsgHomeInactive = 279,
    kMsgNoConfigProgram = 280,
    kMsgNoHome = 281,
    kMsgNoPrimaries = 282,
    kMsgNotVisible = 283,
    kMsgNotHome = 284,
    kMsgOnlyOneHome = 285,
    kMsgPressAnyKey = 288,
    kMsgPrimary = 289,
    kMsgRenamed = 290,
    kMsgSelectPartition = 291,
    kMsgBootable = 293,
    kMsgInvalidId = 295,
    kMsgListHeader = 296,
    kMsgEnterId = 299,
    kMsgRange = 300,
    kMsgDiskRule = 302,
    kMsgVisible = 303,
    kMsgHome = 304,
    kMsgInvalidParameter = 319,
    kMsgSwitches = 320,
    kMsgUsage = 321,
    kMsgLogical = 328,
    kMsgBootManager = 344,
    kMsgExtendedX = 345,
    kMsgExtended = 346,
    kMsgTypeNumber = 350,
    kMsgUnused = 352,
    kMsgDiskAdministrator = 357,
    kMsgDescription = 359,
    kMsgCloseDiskAdministrator = 360,
    kMsgOsVersion = 361,
    kMsgSwitchP = 362,
    kMsgHelpP = 363,
    kMsgSwitchV = 364,
    kMsgHelpV = 365,
    kMsgHelpHelp = 366,
    kMsgHelpInst = 367,
    kMsgHelpMulti = 368,
    kMsgHelpActive = 369,
    kMsgHelpOs = 370,
    kMsgHelpRescue = 371,
    kMsgHelpShow = 372,
    kMsgTitle = 373,
    kMsgNeedAdmin = 374,
    kMsgErrorNumber = 444,
};

// Error rows the program uses.
enum ErrRow : int {
    kErrNoPartitionRecord = 100,
    kErrNoPartitionList = 107,
    kErrNoDrive = 108,
    kErrOpenDrive = 155,
    kErrSeek = 157,
    kErrRead = 158,
    kErrReadZero = 159,
    kErrWrite = 160,
    kErrWriteZero = 161,
    kErrReadSectorNumber = 165,
    kErrLoadDriver = 168,
    kErrRename = 172,
    kErrHeads = 175,
    kErrBootRecord = 250,
    kErrPartitionTable = 251,
    kErrEpbr = 252,
    kErrWriteMbr = 255,
    kErrNoLabel = 325,
};

// The text of a message number; numbers outside the table give an empty text.
std::string_view GetMessage(int number);
// The text of an error row; rows without a text of their own give an empty text.
std::string_view GetErrorText(int row);

} // namespace boottools

/*
 * Holds the program's texts in two constant tables and finds them by number. GetMessage and
 * GetErrorText each check the number against the range in the header and then pass it to Lookup,
 * which searches one table by halving. A number without an entry gives an empty view, so callers
 * get no separate sign that a text is absent. Placeholders such as %s1 are returned as stored, and
 * it is up to the caller to fill them.
 */
#include "boottools/BootMessages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace boottools {
namespace {

using Entry = std::pair<int, std::string_view>;

// Only the texts this program shows are carried; the rest of the table is empty.
constexpr std::array kMessages = {
    Entry{278, "\r\nSelvane is currently installed on the following partitions:"},
    Entry{279, "\r\nThe home partition is either hidden or not marked active.\r\nDO Vova will "
               "activate the home partition and reboot.\r\n\r\nIf you are using drive "
               "translation software, remove\r\nthe floppy disk and allow the drive overlay to "
               "load\r\nfrom the hard drive. Press the space bar or control key\r\nwhen prompted "
               "to boot from the floppy disk.\r\n\r\nPress any key..."},
    Entry{280, "\r\nSelvane configuration program not found. Please reinstall Selvane."},
    Entry{281, "\r\nNo Selvane home partition was found on disk 1.\r\nIf you know what partition "
               "was the home partition,\r\nselect it from the list below:\r\n"},
    Entry{282, "\r\nThere are no primary partitions on disk 1."},
    Entry{283, "No "},
    Entry{284, "No "},
    Entry{285, "\r\n\r\nSelvane should only be installed on one partition.\r\nPlease choose a "
               "partition on which you would like to\r\nkeep Selvane active.  The SELVANE.JT "
               "directory\r\nwill be renamed on all other partitions."},
    Entry{288, "\r\n\r\nPress any key..."},
    Entry{289, "Primary"},
    Entry{290, "\r\nThe SELVANE.JT directory on the selected partition\r\nhas been renamed to "
               "SELVANE.TMP."},
    Entry{291, "\r\n\r\n\r\nSelect the operating system partition you wish to boot\r\nusing one "
               "of the partition IDs above."},
    Entry{293, ",Bootable"},
    Entry{295, "\r\nError:\tInvalid partition ID number."},
    Entry{296, "\r\nID  Volume       Type               Status            Home  Visible  Size "
               "(MB)"},
    Entry{299, "\r\n\r\nEnter ID:  "},
    Entry{300, "\r\n\r\nPlease enter a number in the range %d1-%d2\r\n"},
    Entry{302, "\r\n================================== Disk 1 "
               "===================================="},
    Entry{303, "Yes"},
    Entry{304, "Yes"},
    Entry{319, "\r\nInvalid parameter: %s1\r\n"},
    Entry{320, "\r\n\r\nSwitches:\r\n"},
    Entry{321, "\r\nUsage:   %s1 "},
    Entry{328, "Logical"},
    Entry{344, "Boot Manager"},
    Entry{345, "ExtendedX"},
    Entry{346, "Extended"},
    Entry{350, "Type %02X1"},
    Entry{352, "Unused"},
    Entry{357, "Disk Administrator"},
    Entry{359, "Activates the selected partition and reboots the computer."},
    Entry{360, "Please close Disk Administrator before running VO Roru"},
    Entry{361, "\r\nOS Major: %d1\r\nOS Minor: %d2"},
    Entry{362, "P:number"},
    Entry{363, "Select the operating system partition using\r\nthe ID number of the partition "
               "(1,2,..)\r\n"},
    Entry{364, "V:label"},
    Entry{365, "Select the operating system partition using\r\nthe volume label"},
    Entry{366, "Shows this help screen"},
    Entry{367, "Verifies that the home partition is drive C:"},
    Entry{368, "Allow multiple visible primaries"},
    Entry{369, "Mark active, but do not reboot"},
    Entry{370, "Shows OS major and minor version"},
    Entry{371, "Used for rescue disk"},
    Entry{372, "Show partiton information and ID numbers"},
    Entry{373, "VO Roru -- Version 2.0"},
    Entry{374, "You must have Administrator rights to run VO Roru."},
    Entry{444, "Error #%d1 \r\n\r\n"},
};

// The keys here, as in kMessages, must stay in ascending order, because Lookup relies on it; a row
// put in the wrong place could be missed or hide its neighbours. The array takes its length from
// the list, so adding a row needs no count changed.
constexpr std::array kErrors = {
    Entry{100, "Unexpected Error:\r\nFailed to find partition record in internal table."},
    Entry{107, "Unexpected Error:\r\nFailed to find partition list in internal table."},
    Entry{108, "Unexpected Error:\r\nFailed to find drive in internal table."},
    Entry{155, "Error opening drive %d1\r\nWindows error message: %s2"},
    Entry{157, "Error seeking to sector\r\nWindows error message: %s1"},
    Entry{158, "Error reading sector\r\nWindows error message: %s1"},
    Entry{159, "Unexpected Error:\r\nRead sectors returned zero bytes read"},
    Entry{160, "Error writing sector\r\nWindows error message: %s1"},
    Entry{161, "Unexpected Error:\r\nWrite sectors returned zero bytes written"},
    Entry{165, "Error reading sector number %d1."},
    Entry{168, "Error loading file JTVXD.VXD \r\nWindows error message: %s1"},
    Entry{172, "\r\nError renaming %s1 to %s2."},
    Entry{175, "Fatal Error: Drive number %d1 has %d2 heads."},
    Entry{250, "Error reading boot record"},
    Entry{251, "Error reading partition table"},
    Entry{252, "Error reading EPBR"},
    Entry{255, "Error writing master boot record"},
    Entry{325, "\r\nError: No partition found with volume label %s1."},
};

// The table length N is deduced from the argument, which lets one function serve both tables
// although they differ in size. The returned view points into a string literal, so it stays valid
// for the whole run and nobody has to free it.
template <std::size_t N> std::string_view Lookup(const std::array<Entry, N>& table, int key) {
    // Finds the first entry whose key is not below the wanted one. That is the match if there is
    // one, otherwise the next higher entry or the end.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Entry& e, int k) { return e.first < k; });
    // The end test has to come first, since a number above the last key leaves nothing to read.
    // The key test rejects gaps: 286 stops at entry 288, the keys differ, and the result is empty.
    return it != table.end() && it->first == key ? it->second : std::string_view();
}

} // namespace

// Gives the text unformatted, so 300 still contains %d1 and %d2.
std::string_view GetMessage(int number) {
    // Negative numbers and those from 557 up stop here; a number inside the range may still have
    // no entry.
    if (number < 0 || number >= kMessageCount)
        return {};
    return Lookup(kMessages, number);
}

// Takes the bare row, such as 155, and not the displayed number with 8000 added, which would be
// out of range here.
std::string_view GetErrorText(int row) {
    if (row < 0 || row >= kErrorRowCount)
        return {};
    return Lookup(kErrors, row);
}

} // namespace boottools

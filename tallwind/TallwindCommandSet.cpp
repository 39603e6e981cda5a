/*
 * Decides whether a command and sub-command pair is taken by looking it up in fixed tables.
 * Outright refusals are tested first, then the single JbID exception, then the commands kept in
 * part. A pair that no table settles is taken, so a command new to the dictionary is allowed until
 * it is listed here.
 */
#include "tallwind/TallwindCommandSet.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace vrk {

namespace {

// Commands this printer takes with none of their sub-commands.
constexpr LexantoTag kRefusedCommands[] = {
    "BgnDev  ", "BgnHW   ", "BgnJbDsc", "CompID  ", "DevStats", "EndDev  ", "EndHW   ", "EndJbDsc",
    "Error   ", "ErrSpec ", "Event   ", "GetStats", "ImQual  ", "JbStats ", "PgBkgrnd", "PgFill  ",
    "PgWtrmrk", "Status  ", "TxColor ", "TxOpcty ", "TxPositn", "TxRotate", "TxSpec  "};

// Commands this printer takes with the listed sub-commands only.
struct KeptSubCommands {
    LexantoTag command;
    std::initializer_list<LexantoTag> kept;
};
// The first row with a matching command decides, so a second row for the same command would never
// be reached.
const KeptSubCommands kPartlyTaken[] = {
    {"BgnJob  ", {"Print   ", "SetConfg"}},
    {"BgnLPage", {"Normal  "}},
    {"CtFormat", {"Raw     "}},
    {"Data    ", {"Block   "}},
    {"ImFormat", {"Raw     "}},
    {"ImMirror", {"None    "}},
    {"ImPositn", {"Specify "}},
    {"ImRotate", {"None    "}},
    {"ImScale ", {"SizeFact"}},
    {"JbDuplex", {"Off     "}},
    {"JbMkMed ", {"Name    ", "Source  "}},
    {"PgMedia ", {"Name    "}},
    {"PgMirror", {"None    ", "Horiz   "}},
    {"PgRotate", {"None    ", "90CW    ", "Auto    "}},
};

// The one sub-command refused of a command taken otherwise.
constexpr LexantoTag kJbID{"JbID    "};
constexpr LexantoTag kJobType{"Type    "};

}  // namespace

bool tallwindTakesCommand(const LexantoTag& command, const LexantoTag& subCommand) {
    if (std::find(std::begin(kRefusedCommands), std::end(kRefusedCommands), command) !=
        std::end(kRefusedCommands)) {
        return false;
    }
    if (command == kJbID) return subCommand != kJobType;
    for (const KeptSubCommands& rule : kPartlyTaken) {
        if (command == rule.command) {
            // JbDuplex with Off gives true; with any other sub-command it gives false and does not
            // fall through to the default below.
            return std::find(rule.kept.begin(), rule.kept.end(), subCommand) != rule.kept.end();
        }
    }
    return true;
}

}  // namespace vrk

// What this printer family takes of the raster-printer command set. The writer
// and the reader each build their own dictionary; both narrow it by this one list.
#pragma once

#include "lexanto/LexantoTypes.h"

namespace vrk {

// False for a command the printer refuses outright, and for a sub-command the
// printer does not take of a command it takes only in part.
bool tallwindTakesCommand(const LexantoTag& command, const LexantoTag& subCommand);

}  // namespace vrk

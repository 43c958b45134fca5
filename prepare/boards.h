// The boards table, as brimlet-prepare's --board reads it: the companions' reading of it, of which
// prepare needs each board's room.
#pragma once

#include "board_table.h"

namespace brimlet::prepare {

using companion::Board;
using companion::parse_boards;

}  // namespace brimlet::prepare

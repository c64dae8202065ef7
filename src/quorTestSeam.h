// Test seam of the facade: lets a test stand in for the table builder, so that the facade's own
// behaviour (start-up, the initialised guard, getTable's kinds, sizes and copy-back) can be checked
// where no driver answers. Never used by the library's own code.
#pragma once

#include <cstdint>

namespace quorTestSeam {

// Fills one record as the table builder would: type is a Quor::_TableType, record the zeroed
// record of the newest layout with its size field set, handle the getTable handle argument.
// Returns a Quor::_Error value.
typedef uint32_t (*TableFill)(uint32_t type, uint8_t* record, uint32_t handle);

// Replaces the table builder for every fill, start-up's system record included; null restores it.
void setTableFill(TableFill fill);

}  // namespace quorTestSeam

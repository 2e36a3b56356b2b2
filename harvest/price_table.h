// The price table lines of one pricing page, less the basket lines.
#pragma once

#include "harvest/harvest_state.h"

namespace harvest {

void GatherPriceTable(HarvestState& state);

}  // namespace harvest

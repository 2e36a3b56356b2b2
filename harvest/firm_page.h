// A firm's first page: its logo, description and own web site.
#pragma once

#include "harvest/run_context.h"

namespace harvest {

void ReadFirmPage(RunContext& run);

}  // namespace harvest

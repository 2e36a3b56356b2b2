// The catalog phase: the catalog page and the firm table built from it.
#pragma once

#include "harvest/run_context.h"

namespace harvest {

// Returns false on the no-developer path: the message has been shown and the window closed,
// and the run ends at once.
bool ReadCatalog(RunContext& run);

}  // namespace harvest

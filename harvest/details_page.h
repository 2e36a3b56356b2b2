// A product's details page (full description) and its screenshot.
#pragma once

#include "harvest/run_context.h"

namespace harvest {

void ReadDetailsPage(RunContext& run);
void DownloadScreenshot(RunContext& run);

}  // namespace harvest

// A product's first pricing page: name, breadcrumb, short description, details link.
#pragma once

#include "harvest/run_context.h"

namespace harvest {

// Returns true when the product is passed over on resume.
bool ReadPricingPage(RunContext& run);

}  // namespace harvest

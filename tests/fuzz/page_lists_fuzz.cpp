// Page lists: the input is page 0 of a firm's list and of a product's price list, and every
// further page the walks fetch (until the harness answers 404).
#include <cstddef>
#include <cstdint>

#include "harvest/errors.h"
#include "harvest/page_lists.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size, [](harvest::RunContext& run) {
    const harvest::Page page0 = run.state.PageLines;
    // The firm walk's failure must not keep the pricing walk from running.
    try {
      harvest::WalkFirmPages(run);
    } catch (const harvest::HarvestError&) {
    }
    run.state.PageLines = page0;
    run.state.ProductIndex = 0;
    run.state.ProductUrls = {run.site.SiteAddress + "program_page_pricing.php?id=1"};
    harvest::WalkPricingPages(run);
  });
  return 0;
}

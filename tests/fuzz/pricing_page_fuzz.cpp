// A product's first pricing page, read in full and, on a second pass, passed over on resume.
#include <cstddef>
#include <cstdint>

#include "harvest/errors.h"
#include "harvest/pricing_page.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size, [](harvest::RunContext& run) {
    try {
      harvest::ReadPricingPage(run);
    } catch (const harvest::HarvestError&) {
    }
    run.state.ResumeMode = true;
    harvest::ReadPricingPage(run);
  });
  return 0;
}

// The price table of one pricing page: the input is the page in hand; nothing is fetched.
#include <cstddef>
#include <cstdint>

#include "harvest/price_table.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size,
                   [](harvest::RunContext& run) { harvest::GatherPriceTable(run.state); });
  return 0;
}

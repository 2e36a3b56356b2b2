// A firm's first page: the input is the firm page, and also the logo it links to.
#include <cstddef>
#include <cstdint>

#include "harvest/firm_page.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size, [](harvest::RunContext& run) { harvest::ReadFirmPage(run); });
  return 0;
}

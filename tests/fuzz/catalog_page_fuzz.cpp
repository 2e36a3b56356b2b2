// The catalog page: the input is the page fetched as catalog.php.
#include <cstddef>
#include <cstdint>

#include "harvest/catalog_page.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size, [](harvest::RunContext& run) { harvest::ReadCatalog(run); });
  return 0;
}

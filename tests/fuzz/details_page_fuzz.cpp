// The details page and its screenshot: the input is the details page and the image; then the
// screenshot is looked for once more on the input as a last pricing page.
#include <cstddef>
#include <cstdint>

#include "harvest/details_page.h"
#include "harvest/errors.h"
#include "tests/fuzz/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::RunStep(data, size, [](harvest::RunContext& run) {
    const harvest::Page pricing_page = run.state.PageLines;
    try {
      harvest::ReadDetailsPage(run);
      harvest::DownloadScreenshot(run);
    } catch (const harvest::HarvestError&) {
    }
    run.state.DetailsUrl.clear();
    run.state.PageLines = pricing_page;
    harvest::ReadDetailsPage(run);
    harvest::DownloadScreenshot(run);
  });
  return 0;
}

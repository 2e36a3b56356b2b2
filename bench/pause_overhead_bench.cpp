// A whole run with the window's default pause of 1000 ms over a small sample site, in a child
// process: its wall time less the sum of its pauses, per request, is the program's own cost
// of a request (target: a few ms at most), printed beside curl's time for the same requests.
// The gaps between requests as the server logged them show the same cost request by request.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/run_in_child.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kPauseS = 1.0;  // the window's default, "1000"

}  // namespace

int main() {
  testing_support::SampleSiteOptions options;
  options.seed = 4;
  options.firms = 3;
  options.products = 5;
  options.lean = true;
  testing_support::SampleSite site(options);
  const harvest::SiteSettings settings = site.settings();
  std::printf("requests of the run: %zu, so about %zu s of pauses\n",
              site.ExpectedRequests().size(), site.ExpectedRequests().size());
  std::fflush(stdout);

  testing_support::WorkDir work;
  bench::MakeDb();
  const bench::ChildRun run = bench::InChild([&] { bench::HarvestOnce(settings, "1000"); });

  const auto log = site.RequestLog();
  std::vector<std::string> addresses;
  for (const auto& request : log) addresses.push_back("http://" + site.host() + request.target);
  const double curl_s = bench::CurlFetch(addresses, work.path() / "curl");

  const std::size_t n = log.size();
  const double own_s = run.wall_s - n * kPauseS;
  std::vector<double> gaps_ms;  // each gap between two requests, less its pause
  for (std::size_t i = 1; i < n; ++i) {
    gaps_ms.push_back(1000 * (log[i].time - log[i - 1].time - kPauseS));
  }
  std::sort(gaps_ms.begin(), gaps_ms.end());

  std::printf("run: %.3f s for %zu requests, %.3f s of it pauses\n", run.wall_s, n, n * kPauseS);
  std::printf("run's own time per request: %.2f ms (target: a few ms at most)\n", 1000 * own_s / n);
  std::printf("curl, same requests without pauses: %.2f ms per request\n", 1000 * curl_s / n);
  if (!gaps_ms.empty()) {
    std::printf("gap between logged requests less the pause: median %.2f ms, max %.2f ms\n",
                gaps_ms[gaps_ms.size() / 2], gaps_ms.back());
  }
  return 0;
}

// Fetches 2,000 small pages from a loopback server over one kept-alive connection with the
// program's HTTP client, then has the curl tool fetch the same addresses in one process, and
// prints both wall times and their ratio (target: within 1.2 times curl's).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harvest/http_client.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 2000;
constexpr int kRounds = 3;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A catalog-like page of about 2 KB.
std::string SmallPage(const std::string& target) {
  std::string page = "<html><head><title>" + target + "</title></head><body>\r\n";
  while (page.size() < 2000) page += "<p><a href=\"program_page_pricing.php?id=1\">x</a></p>\r\n";
  return page + "</body></html>\r\n";
}

double FetchWithHttpClient(const std::vector<std::string>& addresses) {
  harvest::HttpClient client;
  auto start = Clock::now();
  for (const std::string& address : addresses) client.Get(address);
  return Milliseconds(Clock::now() - start);
}

double FetchWithCurl(const std::string& config) {
  std::string command = "curl --silent --show-error --fail --config '" + config + "'";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double took = Milliseconds(Clock::now() - start);
  if (status != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", WEXITSTATUS(status));
    std::exit(1);
  }
  return took;
}

}  // namespace

int main() {
  testing_support::LoopbackServer server([](const testing_support::HttpRequest& request) {
    return testing_support::OkReply(SmallPage(request.target));
  });
  std::vector<std::string> addresses;
  for (int i = 0; i < kPages; ++i) {
    addresses.push_back(server.url("program_page_pricing.php?id=" + std::to_string(i)));
  }
  testing_support::TempDir temp;
  std::string config = (temp.path() / "urls.conf").string();
  {
    std::ofstream out(config);
    for (const std::string& address : addresses) {
      out << "url = \"" << address << "\"\noutput = \"/dev/null\"\n";
    }
  }

  // Best of a few alternating rounds, so that one hiccup of the machine does not decide.
  double client_ms = 1e300;
  double curl_ms = 1e300;
  int connections_before = server.connections();
  for (int round = 0; round < kRounds; ++round) {
    client_ms = std::min(client_ms, FetchWithHttpClient(addresses));
    curl_ms = std::min(curl_ms, FetchWithCurl(config));
  }
  int connections = server.connections() - connections_before;

  std::printf("pages per run: %d (best of %d runs each)\n", kPages, kRounds);
  std::printf("connections used: %d for %d runs of each\n", connections, 2 * kRounds);
  std::printf("HttpClient: %.1f ms (%.3f ms per page)\n", client_ms, client_ms / kPages);
  std::printf("curl:       %.1f ms (%.3f ms per page)\n", curl_ms, curl_ms / kPages);
  std::printf("ratio HttpClient / curl: %.2f (target <= 1.20)\n", client_ms / curl_ms);
  return 0;
}

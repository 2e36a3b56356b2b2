// Whole runs over a small sample site served from a loopback server, once as generated, once
// with one product's screenshot grown to 256 MB (streamed by the server, never held whole by
// it) and once with that product's details page grown to 50 MB. Each run is a child process
// of its own; prints the peak resident memory of each and its growth over the plain run.
// An image goes into its file as it arrives (target: growth of a few MB); a page is held
// whole, as one text and then as its lines, so the 50 MB page may cost a few times 50 MB.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/run_in_child.h"
#include "tests/support/loopback_server.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kImageBytes = 256u << 20;
constexpr std::size_t kPageBytes = 50u << 20;
constexpr std::size_t kPieceBytes = 64u << 10;

enum class Mode { kPlain, kBigImage, kBigPage };

struct Site {
  std::map<std::string, std::string> bodies;  // target -> body
  std::string image_target;
  std::string page_target;
  Mode mode = Mode::kPlain;
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The generated site's served bodies, with its server's address replaced by `host`.
std::map<std::string, std::string> Bodies(const testing_support::SampleSite& site,
                                          const std::string& host) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  const std::string path = (site.dir() / "expected.sqlite").string();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "select target, served from site", -1, &stmt, nullptr) != SQLITE_OK) {
    bench::Die("cannot read " + path);
  }
  std::map<std::string, std::string> bodies;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string target = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const std::string served = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    bodies[target] = ReplaceAll(testing_support::ReadFile(site.dir() / served), site.host(), host);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return bodies;
}

testing_support::ScriptedReply Answer(const Site& site, const std::string& target) {
  if (site.mode == Mode::kBigImage && target == site.image_target) {
    return testing_support::StreamedOkReply(kImageBytes, '\x5a', kPieceBytes,
                                            "Content-Type: image/png\r\n");
  }
  const auto found = site.bodies.find(target);
  if (found == site.bodies.end()) return testing_support::StatusReply("HTTP/1.1 404 Not Found");
  if (site.mode == Mode::kBigPage && target == site.page_target) {
    // Lines of 100 bytes after the page's own, up to 50 MB.
    std::string body = found->second;
    const std::string line = "<!--" + std::string(91, 'z') + "-->\r\n";
    body.reserve(kPageBytes);
    while (body.size() + line.size() <= kPageBytes) body += line;
    return testing_support::OkReply(body);
  }
  return testing_support::OkReply(found->second);
}

}  // namespace

int main() {
  testing_support::SampleSiteOptions options;
  options.seed = 3;
  options.firms = 2;
  options.products = 4;
  const testing_support::SampleSite sample(options);

  auto site = std::make_shared<Site>();
  testing_support::LoopbackServer server([site](const testing_support::HttpRequest& request) {
    return Answer(*site, request.target);
  });
  site->bodies = Bodies(sample, server.host());
  for (const auto& product : sample.Products()) {
    if (!product.details_target.empty() && !product.screenshot_target.empty()) {
      site->page_target = product.details_target;
      site->image_target = product.screenshot_target;
      break;
    }
  }
  if (site->page_target.empty()) bench::Die("the sample has no product with a details page");
  const harvest::SiteSettings settings{server.host(), server.host(), options.home_domain};

  long plain_kb = 0;
  const struct {
    Mode mode;
    const char* what;
  } kRuns[] = {{Mode::kPlain, "plain site"},
               {Mode::kBigImage, "256 MB screenshot"},
               {Mode::kBigPage, "50 MB details page"}};
  for (const auto& r : kRuns) {
    site->mode = r.mode;
    testing_support::WorkDir work;
    bench::MakeDb();
    const bench::ChildRun run = bench::InChild([&] { bench::HarvestOnce(settings); });
    std::uintmax_t largest = 0;
    for (const char* folder : {"html", "images"}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        largest = std::max<std::uintmax_t>(largest, entry.file_size());
      }
    }
    if (r.mode == Mode::kPlain) plain_kb = run.peak_kb;
    std::printf("%-20s run %6.2f s, largest saved file %6.1f MB, peak %6.1f MB, growth %+6.1f MB\n",
                r.what, run.wall_s, largest / 1048576.0, run.peak_kb / 1024.0,
                (run.peak_kb - plain_kb) / 1024.0);
    std::fflush(stdout);
  }
  std::printf(
      "targets: the screenshot adds a few MB at most; the page is held whole (as text, "
      "then as lines)\n");
  return 0;
}

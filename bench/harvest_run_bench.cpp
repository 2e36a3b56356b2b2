// Whole harvest runs with pause 0 over sample catalog sites of growing size, each in a child
// process into a fresh database in a temporary working folder; then the curl tool fetches,
// in one process, the addresses the run requested (from the server's log), each into a file.
// Prints both wall times and their ratio (target: within 1.5 times curl's, with the durable
// commit of every row), requests per second, the run's peak memory (target: under 64 MB
// whatever the size) and how time and memory grow with the site (target: linear and flat).
//
//   harvest_run_bench            sites of 1,000 and 2,000 products (50 and 100 firms)
//   harvest_run_bench --long     and 10,000 products (500 firms)
#include <sqlite3.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/run_in_child.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"

namespace {

struct Size {
  int firms;
  int products;
};

struct Figures {
  Size size;
  std::size_t requests = 0;
  bench::ChildRun run;
  double curl_s = 0;
};

int StoredRows() {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rows = -1;
  if (sqlite3_open_v2("Tarnwick_Data.mdb", &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "select count(*) from TW_Data", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    rows = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

std::string FileSystemOf(const std::filesystem::path& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "?";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994:
      return "tmpfs (syncs cost nothing)";
    case 0xEF53:
      return "ext2/3/4";
    case 0x9123683E:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type 0x" + std::to_string(fs.f_type);
  }
}

Figures Measure(Size size) {
  testing_support::SampleSiteOptions options;
  options.seed = 7;
  options.firms = size.firms;
  options.products = size.products;
  options.lean = true;  // the server keeps its bodies in memory; no files of the site
  testing_support::SampleSite site(options);
  const harvest::SiteSettings settings = site.settings();

  Figures figures;
  figures.size = size;
  testing_support::WorkDir work;
  bench::MakeDb();
  figures.run = bench::InChild([&] { bench::HarvestOnce(settings); });
  if (StoredRows() != size.products) bench::Die("the run did not store every product");

  std::vector<std::string> addresses;
  for (const auto& request : site.RequestLog()) {
    addresses.push_back("http://" + site.host() + request.target);
  }
  figures.requests = addresses.size();
  figures.curl_s = bench::CurlFetch(addresses, work.path() / "curl");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Size> sizes = {{50, 1000}, {100, 2000}};
  if (argc > 1 && std::strcmp(argv[1], "--long") == 0) sizes.push_back({500, 10000});

  std::printf("working folder on %s\n",
              FileSystemOf(std::filesystem::temp_directory_path()).c_str());
  std::printf("%8s %6s %8s | %8s %8s %6s | %8s %8s | %8s %6s | %8s\n", "products", "firms",
              "requests", "run s", "curl s", "ratio", "run r/s", "curl r/s", "run cpu", "cpu %",
              "peak MB");
  std::vector<Figures> all;
  for (Size size : sizes) {
    const Figures f = Measure(size);
    std::printf("%8d %6d %8zu | %8.2f %8.2f %6.2f | %8.0f %8.0f | %8.2f %5.0f%% | %8.1f\n",
                f.size.products, f.size.firms, f.requests, f.run.wall_s, f.curl_s,
                f.run.wall_s / f.curl_s, f.requests / f.run.wall_s, f.requests / f.curl_s,
                f.run.cpu_s, 100 * f.run.cpu_s / f.run.wall_s, f.run.peak_kb / 1024.0);
    std::fflush(stdout);
    all.push_back(f);
  }
  std::printf("targets: ratio <= 1.50 (the row commits included), peak < 64 MB\n");
  std::printf(
      "cpu %%: the run's own user and system time against its wall time; the rest is "
      "waiting, for the server and for the disk's syncs\n");
  std::printf(
      "peak MB: VmHWM of the child process that made the run (%.1f MB resident when "
      "it began)\n",
      all.front().run.start_rss_kb / 1024.0);

  const Figures& small = all.front();
  const Figures& big = all.back();
  const double scale = static_cast<double>(big.size.products) / small.size.products;
  std::printf(
      "growth %d -> %d products (x%.0f): run time x%.2f (per product %.3f -> %.3f ms), "
      "curl time x%.2f, peak memory %+.1f MB\n",
      small.size.products, big.size.products, scale, big.run.wall_s / small.run.wall_s,
      1000 * small.run.wall_s / small.size.products, 1000 * big.run.wall_s / big.size.products,
      big.curl_s / small.curl_s, (big.run.peak_kb - small.run.peak_kb) / 1024.0);
  return 0;
}

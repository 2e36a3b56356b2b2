// Downloads a 256 MB image body from a loopback server into its file with DownloadImage and
// prints how far the peak resident memory of the process grew (target: at most 16 MB). The
// server streams the body in pieces, so it holds no more of it than the client does.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "harvest/harvest_state.h"
#include "harvest/http_client.h"
#include "harvest/page_fetching.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kImageBytes = 256u << 20;
constexpr std::size_t kPieceBytes = 64u << 10;

// Peak resident set size so far, in kB, from /proc/self/status.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  testing_support::LoopbackServer server([](const testing_support::HttpRequest&) {
    return testing_support::StreamedOkReply(kImageBytes, '\x5a', kPieceBytes);
  });
  testing_support::WorkDir work_dir;
  harvest::HttpClient http;
  harvest::HarvestState state;

  long before_kb = PeakResidentKb();
  auto start = std::chrono::steady_clock::now();
  harvest::DownloadImage(state, http, harvest::ImageKind::kProductScreenshot,
                         server.url("shots/huge.png"));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long after_kb = PeakResidentKb();

  std::uintmax_t size = std::filesystem::file_size("images/" + state.ScreenshotFileName);
  std::printf("image: %s, %ju bytes in %.2f s (%.0f MB/s)\n", state.ScreenshotFileName.c_str(),
              size, seconds, static_cast<double>(size) / (1 << 20) / seconds);
  std::printf("peak resident memory: %.1f MB before, %.1f MB after\n", before_kb / 1024.0,
              after_kb / 1024.0);
  std::printf("peak resident growth: %.1f MB (target <= 16)\n", (after_kb - before_kb) / 1024.0);
  return size == kImageBytes ? 0 : 1;
}

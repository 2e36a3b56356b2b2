/*
 * Pages and images are fetched over HTTP after a configurable pause and written under html/ and
 * images/. A page's text passes through the shared HarvestState: one call splits a body into
 * PageLines, and a later call writes those lines out, so a page has to be saved before the next
 * fetch replaces it. Images bypass PageLines and stream straight from the connection to disk.
 * Failures surface as exceptions, and OutputFile releases its descriptor on those paths too.
 */
#include "harvest/page_fetching.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "harvest/page_text.h"

namespace harvest {

namespace {

constexpr char kPageFolder[] = "html/";
constexpr char kImageFolder[] = "images/";
constexpr char kLogoPrefix[] = "ic_";
constexpr std::size_t kLogoDigits = 5;
constexpr std::size_t kScreenshotDigits = 8;

void Pause(int32_t delay_ms) {
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
}

// A file created anew for writing. Close() reports a failed close; the destructor closes
// quietly, for the paths on which a failure is already on its way.
class OutputFile {
 public:
  explicit OutputFile(const std::string& name)
      : fd_(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (fd_ < 0) {
      // The error text is taken first because the path calls below may overwrite errno.
      const std::string reason = SystemErrorText(errno);
      // The folder's path is UTF-8 on disk; the name is already CP1251, as the run made it.
      throw HarvestError("Cannot create file \"" +
                         Utf8ToCp1251(std::filesystem::current_path().string()) + "/" + name +
                         "\". " + reason);
    }
  }
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view bytes) {
    // write() may accept only part of the bytes, so the loop drops what was taken and offers the
    // rest.
    while (!bytes.empty()) {
      ssize_t written = write(fd_, bytes.data(), bytes.size());
      // A signal that interrupts the call before anything is written is no failure; the same bytes
      // are offered again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw HarvestError("Stream write error");
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Close() {
    int fd = fd_;
    // Cleared before close() is checked, so that the destructor does not close the descriptor a
    // second time when this throws.
    fd_ = -1;
    if (close(fd) != 0) throw HarvestError("Stream write error");
  }

 private:
  int fd_;
};

std::string PaddedNumber(int32_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  // With width 5, 7 gets four zeros and becomes "00007"; 123456 is already longer and stays whole.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The characters after the address's last "."; an address without any "." has none.
std::string Extension(const std::string& address) {
  std::size_t dot = address.rfind('.');
  return dot == std::string::npos ? "" : address.substr(dot + 1);
}

// Adds 1 the way the counters' 32-bit integers do, wrapping rather than overflowing.
int32_t Next(int32_t counter) { return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u); }

}  // namespace

void FetchPage(HarvestState& state, HttpClient& http, const std::string& address) {
  Pause(state.DelayMs);
  std::string body = http.Get(address);
  PageFromText(state.PageLines, body);
}

void SavePage(const HarvestState& state, const std::string& name) {
  OutputFile file(name);
  file.Write(TextOfPage(state.PageLines));
  file.Close();
}

void DownloadImage(HarvestState& state, HttpClient& http, ImageKind kind,
                   const std::string& address) {
  // A reference, so the increment lands in the state and the next image of this kind continues
  // from it. The number is used up even if the download then fails.
  int32_t& counter = kind == ImageKind::kFirmLogo ? state.LogoCounter : state.ImageCounter;
  counter = Next(counter);
  std::string name = ImageFileName(kind, counter, address);
  (kind == ImageKind::kFirmLogo ? state.LogoFileName : state.ScreenshotFileName) = name;
  Pause(state.DelayMs);
  // Created before the request, so a file that cannot be created throws without contacting the
  // server.
  OutputFile file(kImageFolder + name);
  http.Get(address, [&file](std::string_view piece) { file.Write(piece); });
  // Closed explicitly because the destructor would drop a close error.
  file.Close();
}

std::string CatalogFileName() { return std::string(kPageFolder) + "firms.htm"; }

std::string FirmPageFileName(int32_t firm, int32_t page) {
  return kPageFolder + ("firm" + std::to_string(firm)) + "_" + std::to_string(page) + ".htm";
}

std::string PricingPageFileName(int32_t firm, int32_t product) {
  return kPageFolder + ("firm" + std::to_string(firm)) + "_product" + std::to_string(product) +
         ".htm";
}

std::string FurtherPricingPageFileName(int32_t firm, int32_t product, int32_t page) {
  // Firm 3, product 4, page 2 gives "html/firm3_product4_page2.htm".
  return kPageFolder + ("firm" + std::to_string(firm)) + "_product" + std::to_string(product) +
         "_page" + std::to_string(page) + ".htm";
}

std::string DetailsPageFileName(int32_t firm, int32_t product) {
  return kPageFolder + ("firm" + std::to_string(firm)) + "_product" + std::to_string(product) +
         "_FullDescription.htm";
}

std::string ImageFileName(ImageKind kind, int32_t number, const std::string& address) {
  std::string digits = kind == ImageKind::kFirmLogo
                           ? kLogoPrefix + PaddedNumber(number, kLogoDigits)
                           : PaddedNumber(number, kScreenshotDigits);
  // The dot is added regardless, so an address without one yields a name such as "00000042.".
  return digits + "." + Extension(address);
}

}  // namespace harvest

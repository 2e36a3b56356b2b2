#include "tests/fuzz/fuzz_site.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harvest/errors.h"
#include "harvest/page_text.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scripted_window.h"
#include "tests/support/temp_dir.h"

namespace fuzzing {

namespace {

// Requests answered with the input per input; later ones get 404.
constexpr int kRequestsPerInput = 6;
// The server logs every request; a fresh one now and then keeps the log small.
constexpr int kInputsPerServer = 20000;

class FuzzSite {
 public:
  FuzzSite() { StartServer(); }

  void Run(std::string_view input, const std::function<void(harvest::RunContext&)>& step) {
    if (++inputs_ % kInputsPerServer == 0) StartServer();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_.assign(input);
      requests_ = 0;
    }
    harvest::HarvestState state;
    harvest::PageFromText(state.PageLines, input);
    state.ProductUrls = {site_.SiteAddress + "program_page_pricing.php?id=1"};
    state.DetailsUrl = site_.SiteAddress + "program_page_details.php?id=1";
    harvest::FirmTable firms;
    firms.SetCell(0, harvest::FirmUrl, site_.SiteAddress + "author_page_all.php?id=1");
    testing_support::ScriptedWindow window;
    harvest::RunContext run{state, http_, query_, firms, window, site_};
    try {
      step(run);
    } catch (const harvest::HarvestError&) {
      // The step's own failure.
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a step threw other than HarvestError: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::fprintf(stderr, "a step threw other than HarvestError\n");
      std::abort();
    }
    // Image names follow the extensions cut from the input: drop them, or they pile up.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("images", ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

 private:
  void StartServer() {
    server_ = std::make_unique<testing_support::LoopbackServer>(
        [this](const testing_support::HttpRequest&) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (++requests_ > kRequestsPerInput) {
            return testing_support::StatusReply("HTTP/1.1 404 Not Found");
          }
          return testing_support::OkReply(body_);
        });
    http_.ProxyParams.ProxyServer = "127.0.0.1";
    http_.ProxyParams.ProxyPort = server_->port();
  }

  testing_support::WorkDir dir_;
  std::mutex mutex_;
  std::string body_;
  int requests_ = 0;
  long inputs_ = 0;
  std::unique_ptr<testing_support::LoopbackServer> server_;
  harvest::HttpClient http_{harvest::HttpSettings{.read_timeout_ms = 2000}};
  harvest::SqlQuery query_{"Data Source=unused.mdb;Mode=ReadWrite"};
  // Fixed host names, so that the seed pages can hold the markers built from them.
  harvest::SiteMarkers site_{harvest::SiteMarkers::From({"site.test", "img.test", "home.test"})};
};

FuzzSite& Site() {
  static FuzzSite site;
  return site;
}

}  // namespace

void RunStep(const uint8_t* data, size_t size,
             const std::function<void(harvest::RunContext&)>& step) {
  Site().Run(std::string_view(reinterpret_cast<const char*>(data), size), step);
}

}  // namespace fuzzing

// libFuzzer reads the corpus files after this and writes its findings as it goes, while the
// harness works in a folder of its own: the paths on the command line are made absolute
// before the site moves there, and without an -artifact_prefix, which would put a crash in
// that folder, one naming the starting folder is added.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(*argc) + 1);
  bool has_prefix = false;
  for (int i = 1; i < *argc; ++i) {
    std::string argument = (*argv)[i];
    std::string flag;
    if (argument.starts_with("-")) {
      const size_t equals = argument.find('=');
      if (equals == std::string::npos) continue;
      flag = argument.substr(0, equals + 1);
      if (flag != "-artifact_prefix=" && flag != "-exact_artifact_path=" && flag != "-dict=") {
        continue;
      }
      has_prefix = has_prefix || flag == "-artifact_prefix=";
      argument.erase(0, flag.size());
    }
    if (argument.empty() || argument.starts_with("/")) continue;
    arguments.push_back(flag + (std::filesystem::current_path() / argument).string());
    (*argv)[i] = arguments.back().data();
  }
  if (!has_prefix) {
    static std::vector<char*> extended(*argv, *argv + *argc);
    arguments.push_back("-artifact_prefix=" + std::filesystem::current_path().string() + "/");
    extended.insert(extended.begin() + 1, arguments.back().data());
    extended.push_back(nullptr);
    *argv = extended.data();
    ++*argc;
  }
  fuzzing::Site();
  return 0;
}

// The sample catalog site on a real loopback server: tests/site/serve_site.py run as a child
// process, generating its site into a temporary folder, and what a correct run over that
// site requests, saves and stores, as the generator worked it out. Texts of the site (names,
// row values) are CP1251 bytes, as the run sees them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harvest/site_settings.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

struct SampleSiteOptions {
  int seed = 1;
  int firms = 8;
  int products = 24;
  std::vector<std::string> failures;  // "TARGET=KIND[:once]", KIND 404, 500, 302, close, stall
  std::string home_domain = "www.tarnwick.example";
  std::string same_name;  // "A,B": product B (counted over the site from 0) bears A's name
  bool every_firm_products = false;  // no firm without product links
  bool lean = false;  // no page or image files in dir(): SavedBytes is then unavailable
};

struct LoggedRequest {
  double time = 0;  // seconds of the monotonic clock, when the server read the request
  std::string target;
  std::string cookie;  // the Cookie header, or empty
};

struct ExpectedRequest {
  std::string target;    // path and query
  std::string saved_as;  // "html/firm0_0.htm", "images/ic_00001.gif"
};

using ProductRow = std::vector<std::string>;  // the 11 values, CP1251

struct SampleFirm {
  int row = 0;
  std::string name;
  std::string target;       // its first page
  std::string logo_target;  // the logo a run downloads, or empty
  int products = 0;
};

struct SampleProduct {
  int firm_row = 0;
  int index = 0;  // among the firm's product links
  std::string name;
  std::string target;  // its first pricing page
  int pages = 0;
  std::string details_target;     // or empty
  std::string screenshot_target;  // the one a run downloads, or empty
};

// Where a run resumes: the values the stored rows give back.
struct ResumePoint {
  std::string last_firm;
  std::string last_product;
  int logo_counter = 0;
  int image_counter = 0;
};

struct ExpectedRun {
  std::vector<ExpectedRequest> requests;
  std::vector<ProductRow> rows;  // the rows the run appends
};

class SampleSite {
 public:
  // Starts the server and waits until it serves; throws std::runtime_error, with the
  // server's error output, when it does not come up.
  explicit SampleSite(SampleSiteOptions options = {});
  // Stops the server: SIGTERM, then SIGKILL when it has not ended within a few seconds.
  ~SampleSite();
  SampleSite(const SampleSite&) = delete;
  SampleSite& operator=(const SampleSite&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1:PORT"
  harvest::SiteSettings settings() const;
  const std::filesystem::path& dir() const { return dir_; }

  // Every request the server has read so far, in order.
  std::vector<LoggedRequest> RequestLog() const;
  // An uninterrupted run on an empty table.
  std::vector<ProductRow> ExpectedRows() const;
  std::vector<ExpectedRequest> ExpectedRequests() const;
  std::vector<SampleFirm> Firms() const;
  std::vector<SampleProduct> Products() const;
  // The bytes a run saves for `target`: a page with every line followed by CR LF, an image
  // as served.
  std::string SavedBytes(const std::string& target) const;
  // Replaces the failure rules given so far after the start (the start's own stay).
  void SetFailures(const std::vector<std::string>& rules) const;
  // A run that resumes at `point` over this site.
  ExpectedRun ExpectedResume(const ResumePoint& point) const;

 private:
  std::vector<std::string> SiteArguments() const;

  SampleSiteOptions options_;
  TempDir temp_;
  std::filesystem::path dir_;
  std::string host_;
  pid_t pid_ = -1;
};

}  // namespace testing_support

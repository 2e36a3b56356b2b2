/*
 * Ties a page map to a loopback server, so that a walk step fetches over real HTTP what the test
 * put there. Serve fills in the server's address and stores the page; the server's handler looks
 * it up by request target, both under one mutex.
 */
#include "tests/support/step_run.h"

#include <utility>

#include "harvest/cp1251.h"

namespace testing_support {

std::string PageBody(const std::vector<std::string>& utf8_lines, bool final_break) {
  std::string body;
  for (std::size_t i = 0; i < utf8_lines.size(); ++i) {
    body += harvest::Utf8ToCp1251(utf8_lines[i]);
    // Lines "a" and "b" without final_break give "a", CR LF, "b"; an empty list gives an empty
    // body either way.
    if (final_break || i + 1 < utf8_lines.size()) body += "\r\n";
  }
  return body;
}

StepRun::StepRun(std::map<std::string, std::string> pages, StepRunSettings settings)
    : server([this](const HttpRequest& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto page = pages_.find(request.target);
        if (page == pages_.end()) return StatusReply("HTTP/1.1 404 Not Found");
        return OkReply(page->second);
      }),
      http(harvest::HttpSettings{.read_timeout_ms = settings.read_timeout_ms}),
      query(std::move(settings.connection_string)),
      site(harvest::SiteMarkers::From(
          {server.host(), settings.images_on_server ? server.host() : "img.test", "home.test"})) {
  // Filled here and not in the initializers, because Serve needs server.host().
  for (auto& [target, body] : pages) Serve(target, body);
}

void StepRun::Serve(const std::string& target, const std::string& body) {
  std::string served = WithHost(body);
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[target] = std::move(served);
}

void StepRun::ClearPages() {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_.clear();
}

std::string StepRun::WithHost(std::string text) const {
  static const std::string kSlot = "HOST";
  // The search restarts from the beginning each time, so it ends only while the host text itself
  // has no HOST in it.
  for (size_t at = text.find(kSlot); at != std::string::npos; at = text.find(kSlot)) {
    text.replace(at, kSlot.size(), server.host());
  }
  return text;
}

std::vector<std::string> StepRun::Targets() const {
  std::vector<std::string> targets;
  for (const HttpRequest& request : server.requests()) targets.push_back(request.target);
  return targets;
}

}  // namespace testing_support

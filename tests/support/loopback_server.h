// A real HTTP server on 127.0.0.1, on an ephemeral port, run in a thread of the test. Every
// request it reads is logged and answered with the bytes a handler scripts, so a test can
// give exact answers: any status line, chunked or close-delimited bodies, a close in
// mid-body, a stall. Connections are kept open between requests unless a reply says close.
// The sockets set TCP_NODELAY (headers and body in two sends would otherwise stall ~40 ms).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct HttpRequest {
  std::string method;
  std::string target;  // as in the request line: a path, or a whole address through a proxy
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  int connection = 0;  // serial number of the connection it came on, from 1

  // First header of that name (letter case ignored), or empty.
  std::string Header(const std::string& name) const;
};

struct ScriptedReply {
  std::string bytes;         // written as they stand
  int stall_ms = 0;          // wait this long before writing anything
  bool close_after = false;  // close the connection once the bytes are written
  int stall_after_ms = 0;    // after writing, hold the connection this long before going on
  // When set, called after `bytes` are written and its pieces written in turn until it
  // returns an empty one: a body too big to hold whole.
  std::function<std::string()> more_bytes = nullptr;
};

// "HTTP/1.1 200 OK" with a body of `size` bytes of `fill`, written in pieces of `piece` bytes,
// so that the server never holds it whole.
ScriptedReply StreamedOkReply(std::size_t size, char fill, std::size_t piece,
                              const std::string& extra_headers = "");
// "HTTP/1.1 200 OK" with Content-Length and `extra_headers` (each ending in CR LF).
ScriptedReply OkReply(const std::string& body, const std::string& extra_headers = "");
// Any status line, e.g. "HTTP/1.1 404 Not Found", with a short body and Content-Length.
ScriptedReply StatusReply(const std::string& status_line, const std::string& extra_headers = "");

class LoopbackServer {
 public:
  using Handler = std::function<ScriptedReply(const HttpRequest&)>;

  explicit LoopbackServer(Handler handler);
  // Serves `pages` (request target -> body) with 200; anything else gets 404.
  explicit LoopbackServer(std::map<std::string, std::string> pages);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  std::string host() const;                        // "127.0.0.1:<port>"
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>/" + path
  std::vector<HttpRequest> requests() const;       // every request read so far, in order
  int connections() const;                         // connections accepted so far

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support

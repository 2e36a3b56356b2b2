// The program's HTTP client: one libcurl easy handle for the client's whole life, so cookies
// (kept in memory) and the open connection carry over from request to request and run to run.
// Plain HTTP only, no redirects, no proxy from the environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace harvest {

struct ProxySettings {
  std::string ProxyServer;  // empty: connect straight to the address's host
  int32_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
};

struct HttpSettings {
  int read_timeout_ms = 120000;          // for the connect and for each wait for data
  std::size_t recv_buffer_size = 65534;  // most bytes handed over per write
  std::size_t max_line_length = 16384;   // longest status or header line accepted
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Used by every request while set; a run sets it at its start.
  ProxySettings ProxyParams;

  // GET of `address`; the body of a 2xx answer, as received. Any other answer throws
  // HarvestError with its status line; network failures and time-outs throw their texts.
  std::string Get(const std::string& address);
  // As above, the body handed to `sink` as it arrives, in pieces of at most
  // recv_buffer_size bytes; a failing answer hands nothing over. An exception thrown by
  // `sink` ends the transfer and is rethrown.
  void Get(const std::string& address, const std::function<void(std::string_view)>& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace harvest

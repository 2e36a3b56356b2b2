#include "harvest/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "harvest/errors.h"

namespace harvest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAccept[] = "Accept: text/html, */*";
constexpr char kContentType[] = "Content-Type: text/html";
constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      throw HarvestError(std::string("libcurl start-up failed: ") + curl_easy_strerror(code));
    }
  });
}

void Check(CURLcode code) {
  if (code != CURLE_OK) {
    throw HarvestError(std::string("libcurl setting refused: ") + curl_easy_strerror(code));
  }
}

void Check(CURLMcode code) {
  if (code != CURLM_OK) throw HarvestError(std::string("libcurl: ") + curl_multi_strerror(code));
}

// Whether `line` starts with `name` (a header name with its colon, or an attribute with its
// "="), letter case ignored; `value` gets the rest with leading blanks dropped.
bool StartsWithName(std::string_view line, std::string_view name, std::string_view* value) {
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return false;
  }
  std::string_view rest = line.substr(name.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  *value = rest;
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view Unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Splits at `separator` outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == separator && !quoted) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The cookies of one Set-Cookie2 value (RFC 2965) as lines of the Netscape cookie format,
// bound to exactly `host`: the cookie engine reads only Set-Cookie headers itself, and a
// Set-Cookie line fed to it without a domain would be sent to every host.
std::vector<std::string> NetscapeCookieLines(std::string_view value, const std::string& host,
                                             const std::string& default_path) {
  std::vector<std::string> lines;
  for (std::string_view cookie : SplitOutsideQuotes(value, ',')) {
    std::vector<std::string_view> fields = SplitOutsideQuotes(cookie, ';');
    std::string_view pair = TrimBlanks(fields[0]);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = TrimBlanks(pair.substr(0, equals));
    std::string_view cookie_value = TrimBlanks(pair.substr(equals + 1));
    std::string path = default_path;
    long long expires = 0;  // a session cookie
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string_view field = TrimBlanks(fields[i]);
      std::string_view attribute;
      if (StartsWithName(field, "Path=", &attribute)) path = std::string(Unquoted(attribute));
      if (StartsWithName(field, "Max-Age=", &attribute)) {
        // Max-Age=0 asks to drop the cookie: an expiry in the past does that.
        long long seconds = std::atoll(std::string(Unquoted(attribute)).c_str());
        expires = seconds > 0 ? static_cast<long long>(std::time(nullptr)) + seconds : 1;
      }
    }
    std::string line = host + "\tFALSE\t" + path + "\tFALSE\t" + std::to_string(expires) + "\t" +
                       std::string(name) + "\t" + std::string(cookie_value);
    // A tab or line break inside a field would shift the fields of the line.
    if (name.empty() || std::count(line.begin(), line.end(), '\t') != 6 ||
        line.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

// What one request has seen so far; the libcurl callbacks fill it.
struct Transfer {
  std::size_t max_line_length = 0;
  const std::function<void(std::string_view)>* sink = nullptr;

  std::string status_line;  // of the latest answer, without its line break
  int status_code = 0;
  bool has_location = false;
  bool headers_complete = false;  // the final answer's headers are all in
  bool line_too_long = false;
  std::vector<std::string> set_cookie2;
  std::exception_ptr sink_error;

  bool connected = false;  // the request is about to go out on an open connection
  Clock::time_point last_activity;

  bool Succeeds() const { return status_code >= 200 && status_code <= 299 && !has_location; }
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t received = size * count;
  transfer->last_activity = Clock::now();
  std::string_view line(data, received);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > transfer->max_line_length) {
    transfer->line_too_long = true;
    return 0;
  }
  std::string_view value;
  if (line.starts_with("HTTP/")) {
    // A new answer: an interim 100, a proxy's 407 before the retry, or the final one.
    transfer->status_line = std::string(line);
    std::size_t space = line.find(' ');
    transfer->status_code = space == std::string_view::npos
                                ? 0
                                : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    transfer->has_location = false;
    transfer->headers_complete = false;
  } else if (line.empty()) {
    transfer->headers_complete = transfer->status_code < 100 || transfer->status_code >= 200;
  } else if (StartsWithName(line, "Location:", &value)) {
    transfer->has_location = true;
  } else if (StartsWithName(line, "Set-Cookie2:", &value)) {
    transfer->set_cookie2.emplace_back(value);
  }
  return received;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t received = size * count;
  transfer->last_activity = Clock::now();
  if (!transfer->Succeeds()) return received;  // a failing answer's body is not handed over
  try {
    (*transfer->sink)(std::string_view(data, received));
  } catch (...) {
    // Must not unwind through libcurl; rethrown once the transfer has ended.
    transfer->sink_error = std::current_exception();
    return 0;
  }
  return received;
}

int OnConnected(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->connected = true;
  transfer->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::string SocketErrorText(long os_errno) {
  return "Socket Error # " + std::to_string(os_errno) + "\r\n" +
         SystemErrorText(static_cast<int>(os_errno));
}

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // holds the open connection between requests
  curl_slist* headers = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  Transfer transfer;

  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  void Configure() {
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) throw HarvestError("libcurl handle not created");
    for (const char* header : {kAccept, kContentType}) {
      curl_slist* extended = curl_slist_append(headers, header);
      if (extended == nullptr) throw HarvestError("libcurl header list not created");
      headers = extended;
    }
    long timeout_ms = settings.read_timeout_ms;
    Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text));
    Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http"));
    Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    Check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    Check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    Check(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
    Check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
    Check(curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent));
    Check(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""));
    Check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
    Check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(settings.recv_buffer_size)));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)));
    Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine));
    Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
    Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody));
    Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
    Check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnConnected));
    Check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer));
  }

  // Set on every request, so that only the run's settings count: an empty proxy string
  // also keeps libcurl from taking one from http_proxy and the like.
  void ApplyProxy(const ProxySettings& proxy) {
    bool direct = proxy.ProxyServer.empty();
    Check(curl_easy_setopt(easy, CURLOPT_PROXY, direct ? "" : proxy.ProxyServer.c_str()));
    // An empty exception list, or libcurl would take one from no_proxy in the environment.
    Check(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
    // The port matters only with a server: a port a direct run never uses must not fail it.
    if (!direct) {
      Check(curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(proxy.ProxyPort)));
    }
    Check(curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    bool credentials = !proxy.ProxyUsername.empty() || !proxy.ProxyPassword.empty();
    const char* none = nullptr;
    Check(curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                           credentials ? proxy.ProxyUsername.c_str() : none));
    Check(curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                           credentials ? proxy.ProxyPassword.c_str() : none));
  }

  // Runs the transfer; returns libcurl's result, or sets read_timed_out. The multi loop,
  // rather than curl_easy_perform, lets the wait for data end to the millisecond:
  // libcurl alone looks at an idle transfer only about once a second.
  CURLcode Perform(bool* read_timed_out) {
    Check(curl_multi_add_handle(multi, easy));
    const auto timeout = std::chrono::milliseconds(settings.read_timeout_ms);
    CURLcode result = CURLE_OK;
    *read_timed_out = false;
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK || running == 0) {
        int queued = 0;
        CURLMsg* message = curl_multi_info_read(multi, &queued);
        result = message != nullptr ? message->data.result : CURLE_OK;
        if (code != CURLM_OK) {
          curl_multi_remove_handle(multi, easy);
          Check(code);
        }
        break;
      }
      int wait_ms = settings.read_timeout_ms;
      if (transfer.connected) {
        auto idle = Clock::now() - transfer.last_activity;
        if (idle >= timeout) {
          *read_timed_out = true;
          break;
        }
        wait_ms =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout - idle).count());
      }
      code = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK) {
        curl_multi_remove_handle(multi, easy);
        Check(code);
      }
    }
    // Removing an unfinished transfer also closes its connection.
    Check(curl_multi_remove_handle(multi, easy));
    return result;
  }

  void StoreSetCookie2() {
    if (transfer.set_cookie2.empty()) return;
    char* effective_url = nullptr;
    Check(curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective_url));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    char* path = nullptr;
    if (!url || effective_url == nullptr ||
        curl_url_set(url.get(), CURLUPART_URL, effective_url, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) {
      curl_free(host);
      return;
    }
    std::string host_text = host;
    std::string path_text = path;
    curl_free(host);
    curl_free(path);
    std::string default_path = path_text.substr(0, path_text.rfind('/') + 1);
    for (const std::string& value : transfer.set_cookie2) {
      for (const std::string& line : NetscapeCookieLines(value, host_text, default_path)) {
        Check(curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()));
      }
    }
  }

  std::string FailureText(CURLcode result) {
    long os_errno = 0;
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT:  // only the connect has a libcurl time-out
        return "Connect timed out.";
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
        return "Connection Closed Gracefully.";
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        // A reset carries the socket's errno; without one the peer simply closed.
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        return os_errno != 0 ? SocketErrorText(os_errno) : "Connection Closed Gracefully.";
      case CURLE_COULDNT_CONNECT:
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno != 0) return SocketErrorText(os_errno);
        break;
      default:
        break;
    }
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return "HTTP request failed: " + text;
  }

  void Get(const std::string& address, const std::function<void(std::string_view)>& sink,
           const ProxySettings& proxy) {
    transfer = Transfer{};
    transfer.max_line_length = settings.max_line_length;
    transfer.sink = &sink;
    error_text[0] = '\0';
    Check(curl_easy_setopt(easy, CURLOPT_URL, address.c_str()));
    ApplyProxy(proxy);
    bool read_timed_out = false;
    CURLcode result = Perform(&read_timed_out);
    StoreSetCookie2();

    if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
    if (transfer.line_too_long) throw HarvestError("Max line length exceeded.");
    if (read_timed_out) throw HarvestError("Read Timeout");
    // A complete failing answer fails with its status line, whatever became of its body.
    if (transfer.headers_complete && !transfer.Succeeds()) {
      throw HarvestError(transfer.status_line);
    }
    if (result != CURLE_OK) throw HarvestError(FailureText(result));
    // A server that closes before the headers end has sent no answer, whatever its status.
    if (!transfer.headers_complete) throw HarvestError("Connection Closed Gracefully.");
    if (!transfer.Succeeds()) throw HarvestError(transfer.status_line);
  }
};

HttpClient::HttpClient(HttpSettings settings) {
  InitCurlOnce();
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->Configure();
  impl_ = std::move(impl);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::Get(const std::string& address) {
  std::string body;
  Get(address, [&body](std::string_view piece) { body.append(piece); });
  return body;
}

void HttpClient::Get(const std::string& address,
                     const std::function<void(std::string_view)>& sink) {
  impl_->Get(address, sink, ProxyParams);
}

}  // namespace harvest

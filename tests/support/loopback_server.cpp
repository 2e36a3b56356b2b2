/*
 * Answers HTTP requests over plain sockets with replies made by a handler. One thread accepts
 * connections and gives each its own thread, which reads a request, logs it, calls the handler and
 * writes the reply, until the peer, the reply or Stop ends the connection. The handler is called
 * without the lock, so several connection threads can be in it at once. Destroying the server
 * wakes the waiting threads and joins them all.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// Strips blanks from both ends and a carriage return from the back: "  a b \t" gives "a b".
std::string Trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Parses the request line and header lines of `head` (without the blank line).
HttpRequest ParseHead(const std::string& head) {
  HttpRequest request;
  std::size_t line_start = 0;
  bool first = true;
  while (line_start < head.size()) {
    std::size_t line_end = head.find('\n', line_start);
    if (line_end == std::string::npos) line_end = head.size();
    std::string line = head.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_start = line_end + 1;
    if (first) {
      first = false;
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
      // A line with fewer than two spaces goes whole into method, and target and version stay
      // empty.
      std::size_t space1 = line.find(' ');
      std::size_t space2 = line.rfind(' ');
      if (space1 == std::string::npos || space2 == space1) {
        request.method = line;
        continue;
      }
      request.method = line.substr(0, space1);
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      request.version = line.substr(space2 + 1);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
  }
  return request;
}

// Repeats send because one call may take only part of the bytes. MSG_NOSIGNAL turns a write to a
// closed connection into an error, where SIGPIPE would by default end the whole test process.
bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The extra headers go in unchanged before the closing blank line. Without a CR LF of their own at
// the end, they would use up that line and the head would not end.
std::string ReplyHead(const std::string& status_line, std::size_t body_size,
                      const std::string& extra_headers) {
  return status_line + "\r\nContent-Length: " + std::to_string(body_size) + "\r\n" + extra_headers +
         "\r\n";
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

ScriptedReply OkReply(const std::string& body, const std::string& extra_headers) {
  return ScriptedReply{ReplyHead("HTTP/1.1 200 OK", body.size(), extra_headers) + body};
}

ScriptedReply StreamedOkReply(std::size_t size, char fill, std::size_t piece,
                              const std::string& extra_headers) {
  ScriptedReply reply{ReplyHead("HTTP/1.1 200 OK", size, extra_headers)};
  // Copies of the reply share this countdown, since copying a std::function copies the captured
  // pointer. Size 10 with piece 4 gives 4, 4 and 2 bytes, then an empty string, which ends the
  // loop in Serve. The piece size must be above 0, or the body ends before its promised length.
  auto left = std::make_shared<std::size_t>(size);
  reply.more_bytes = [left, fill, piece]() {
    const std::size_t n = std::min(*left, piece);
    *left -= n;
    return std::string(n, fill);
  };
  return reply;
}

ScriptedReply StatusReply(const std::string& status_line, const std::string& extra_headers) {
  // 1xx, 204 and 304 answers carry no body; a client would read the next answer from it.
  std::size_t code_at = status_line.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at 8, so the code is the 3 characters from 9. A
  // line without a space has an empty code and gets a body.
  std::string code = code_at == std::string::npos ? "" : status_line.substr(code_at + 1, 3);
  bool bodyless = code.starts_with('1') || code == "204" || code == "304";
  std::string body = bodyless ? "" : "<html>" + status_line + "</html>";
  return ScriptedReply{ReplyHead(status_line, body.size(), extra_headers) + body};
}

struct LoopbackServer::Impl {
  Handler handler;
  int listen_fd = -1;
  int port = 0;

  // Guards stopping, log, open_fds, connection_threads and accepted while the threads run. The
  // handler, listen_fd and port are set before the accept thread starts.
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::vector<HttpRequest> log;
  std::vector<int> open_fds;
  std::vector<std::thread> connection_threads;
  int accepted = 0;
  std::thread accept_thread;

  // Waits `ms` or until the server stops; false when it stops.
  bool Wait(int ms) {
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void AcceptLoop() {
    for (;;) {
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The check of stopping and the entry in open_fds share one lock, so a connection accepted
      // while Stop runs is either shut down there or closed here.
      std::lock_guard lock(mutex);
      if (stopping) {
        close(fd);
        return;
      }
      int serial = ++accepted;
      open_fds.push_back(fd);
      connection_threads.emplace_back([this, fd, serial] { Serve(fd, serial); });
    }
  }

  void Serve(int fd, int serial) {
    // Lives as long as the connection: bytes read beyond one request are the start of the next.
    std::string pending;
    char buffer[65536];
    for (;;) {
      std::size_t head_end = pending.find("\r\n\r\n");
      if (head_end == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      HttpRequest request = ParseHead(pending.substr(0, head_end));
      request.connection = serial;
      pending.erase(0, head_end + 4);
      // A request body is read and dropped so that the next request starts clean.
      std::string length = request.Header("Content-Length");
      std::size_t body_size = length.empty() ? 0 : std::stoul(length);
      while (pending.size() < body_size) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          Finish(fd);
          return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      pending.erase(0, body_size);
      {
        // Logged before the reply goes out, so a client that has its answer finds its request in
        // requests().
        std::lock_guard lock(mutex);
        log.push_back(request);
      }
      ScriptedReply reply = handler(request);
      if (reply.stall_ms > 0 && !Wait(reply.stall_ms)) break;
      if (!SendAll(fd, reply.bytes)) break;
      if (reply.more_bytes) {
        bool sent = true;
        for (std::string piece = reply.more_bytes(); sent && !piece.empty();
             piece = reply.more_bytes()) {
          sent = SendAll(fd, piece);
        }
        if (!sent) break;
      }
      if (reply.close_after) break;
      if (reply.stall_after_ms > 0 && !Wait(reply.stall_after_ms)) break;
    }
    Finish(fd);
  }

  // Closes a connection's socket unless Stop already did.
  void Finish(int fd) {
    // Removing the descriptor from the list and closing it under one lock keeps Stop from shutting
    // down a number already reused for something else.
    std::lock_guard lock(mutex);
    for (auto it = open_fds.begin(); it != open_fds.end(); ++it) {
      if (*it == fd) {
        open_fds.erase(it);
        close(fd);
        return;
      }
    }
  }

  void Start() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into
    // address.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listen_fd, 64) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      // Taken before close, which may change errno.
      std::string reason = strerror(errno);
      close(listen_fd);
      throw std::runtime_error("loopback server: " + reason);
    }
    port = ntohs(address.sin_port);
    accept_thread = std::thread([this] { AcceptLoop(); });
  }

  // Must run only once, as joining a thread twice throws. The lock is released before the joins
  // because connection threads need it in Finish. listen_fd is closed after the accept thread has
  // ended, so accept cannot meet a reused number.
  void Stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      // Wakes the threads blocked in accept and recv; each closes its own socket.
      for (int fd : open_fds) shutdown(fd, SHUT_RDWR);
    }
    stop_signal.notify_all();
    shutdown(listen_fd, SHUT_RDWR);
    accept_thread.join();
    close(listen_fd);
    // No new thread starts once accept has returned, so the list is final here.
    for (std::thread& thread : connection_threads) thread.join();
  }
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  // Set before Start, because a connection may arrive as soon as the socket listens.
  impl_->handler = std::move(handler);
  impl_->Start();
}

LoopbackServer::LoopbackServer(std::map<std::string, std::string> pages)
    : LoopbackServer([pages = std::move(pages)](const HttpRequest& request) {
        // The whole target has to match, leading slash and query string included: url("a.html")
        // arrives as "/a.html".
        auto page = pages.find(request.target);
        if (page == pages.end()) return StatusReply("HTTP/1.1 404 Not Found");
        return OkReply(page->second);
      }) {}

LoopbackServer::~LoopbackServer() { impl_->Stop(); }

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::string LoopbackServer::url(const std::string& path) const {
  return "http://" + host() + "/" + path;
}

std::vector<HttpRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

int LoopbackServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace testing_support

#include "harvest/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harvest/errors.h"
#include "tests/support/failure_of.h"
#include "tests/support/loopback_server.h"

namespace {

using harvest::HarvestError;
using harvest::HttpClient;
using harvest::HttpSettings;
using testing_support::FailureOf;
using testing_support::HttpRequest;
using testing_support::LoopbackServer;
using testing_support::OkReply;
using testing_support::ScriptedReply;
using testing_support::StatusReply;

constexpr int kShortTimeoutMs = 300;

// Serves `reply` for every request.
LoopbackServer ServerOf(const ScriptedReply& reply) {
  return LoopbackServer([reply](const HttpRequest&) { return reply; });
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A listening socket whose queue of pending connections is full, so that a further
// connection attempt is never answered.
class FullListener {
 public:
  FullListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), size);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~FullListener() {
    for (int filler : fillers_) close(filler);
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  int fillers_[3] = {};
};

TEST(HttpClient, HandsOverTheBodyAsReceived) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string body;
  };
  const Case cases[] = {
      {"Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, "hello"},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nab\r\n\r\n3\r\ncde\r\n0\r\n\r\n"},
       "ab\r\ncde"},
      {"close-delimited",
       {"HTTP/1.1 200 OK\r\n\r\nup to the close\n", 0, true},
       "up to the close\n"},
      {"empty", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, ""},
      {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, ""},
      {"NUL byte", OkReply(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"interim 100",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "ok"},
      // No content-coding or charset conversion, whatever the headers say.
      {"coded",
       OkReply("\xcf\xf0\xe8\xe2\xe5\xf2\r\n",
               "Content-Encoding: gzip\r\nContent-Type: text/html; charset=utf-8\r\n"),
       "\xcf\xf0\xe8\xe2\xe5\xf2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server = ServerOf(c.reply);
    HttpClient client;
    EXPECT_EQ(client.Get(server.url("page.php?id=1")), c.body);
  }
}

TEST(HttpClient, FailingAnswerFailsWithItsStatusLineAndHandsNoBodyOver) {
  struct Case {
    ScriptedReply reply;
    std::string message;
  };
  const Case cases[] = {
      {StatusReply("HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found"},
      {StatusReply("HTTP/1.1 500 Internal Server Error"), "HTTP/1.1 500 Internal Server Error"},
      {StatusReply("HTTP/1.1 302 Found", "Location: http://elsewhere.example/\r\n"),
       "HTTP/1.1 302 Found"},
      {OkReply("moved body", "Location: /other.php\r\n"), "HTTP/1.1 200 OK"},
      {StatusReply("HTTP/1.1 304 Not Modified"), "HTTP/1.1 304 Not Modified"},
      {StatusReply("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
       "HTTP/1.1 401 Unauthorized"},
      {StatusReply("HTTP/1.0 503 Try Later, Please"), "HTTP/1.0 503 Try Later, Please"},
      {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope"},
       "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LoopbackServer server([&c](const HttpRequest& request) {
      return request.target == "/next" ? OkReply("next") : c.reply;
    });
    HttpClient client;
    std::string handed_over;
    auto sink = [&handed_over](std::string_view piece) { handed_over.append(piece); };
    EXPECT_EQ(FailureOf([&] { client.Get(server.url("image.gif"), sink); }), c.message);
    EXPECT_EQ(handed_over, "");
    EXPECT_EQ(FailureOf([&] { client.Get(server.url("page.php")); }), c.message);
    // What followed the failing answer did not spill into the next one.
    EXPECT_EQ(client.Get(server.url("next")), "next");
  }
}

TEST(HttpClient, SendsTheFixedRequestHeaders) {
  LoopbackServer server(std::map<std::string, std::string>{{"/a/b.php?id=7&page=2", "x"}});
  HttpClient client;
  client.Get(server.url("a/b.php?id=7&page=2"));
  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/a/b.php?id=7&page=2");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.Header("Host"), server.host());
  EXPECT_EQ(request.Header("Accept"), "text/html, */*");
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(request.Header("Content-Type"), "text/html");
  EXPECT_EQ(request.Header("Content-Length"), "");
  EXPECT_EQ(request.Header("Expect"), "");
  EXPECT_EQ(request.Header("Accept-Encoding"), "");
}

TEST(HttpClient, HeaderLineLongerThanTheLimitFails) {
  struct Case {
    std::size_t line_length;
    std::string message;
  };
  const Case cases[] = {{16384, "no failure"}, {16385, "Max line length exceeded."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_length);
    std::string line = "X-Long: " + std::string(c.line_length - 8, 'a');
    LoopbackServer server = ServerOf(OkReply("body", line + "\r\n"));
    HttpClient client;
    std::string handed_over;
    EXPECT_EQ(FailureOf([&] {
                client.Get(server.url("p"), [&](std::string_view s) { handed_over.append(s); });
              }),
              c.message);
    EXPECT_EQ(handed_over, c.message == "no failure" ? "body" : "");
  }
}

TEST(HttpClient, ServerClosingWhileDataIsExpectedFails) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string received;
  };
  const Case cases[] = {
      {"before any answer", {"", 0, true}, ""},
      {"after the status line", {"HTTP/1.1 200 OK\r\n", 0, true}, ""},
      {"inside a header line", {"HTTP/1.1 200 OK\r\nContent-Le", 0, true}, ""},
      {"in mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, true}, "abc"},
      {"in a chunked body",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n8\r\nfg", 0, true},
       "abcdefg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server = ServerOf(c.reply);
    HttpClient client;
    std::string received;
    EXPECT_EQ(FailureOf([&] {
                client.Get(server.url("p"), [&](std::string_view s) { received.append(s); });
              }),
              "Connection Closed Gracefully.");
    EXPECT_EQ(received, c.received);
  }
}

TEST(HttpClient, WaitForDataLongerThanTheTimeOutFails) {
  struct Case {
    const char* what;
    ScriptedReply reply;
  };
  const Case cases[] = {
      {"before the answer", {OkReply("late").bytes, 5000}},
      {"in mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, false, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server = ServerOf(c.reply);
    HttpClient client(HttpSettings{.read_timeout_ms = kShortTimeoutMs});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] { client.Get(server.url("p")); }), "Read Timeout");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(kShortTimeoutMs));
    EXPECT_LT(waited, std::chrono::milliseconds(kShortTimeoutMs + 400));
  }
}

TEST(HttpClient, TimeOutCountsEachWaitNotTheWholeAnswer) {
  // Five pieces 100 ms apart: 500 ms in all, no wait near the 300 ms time-out.
  int pieces_left = 5;
  ScriptedReply reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
  reply.more_bytes = [&pieces_left]() -> std::string {
    if (pieces_left == 0) return "";
    --pieces_left;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return "x";
  };
  LoopbackServer server = ServerOf(reply);
  HttpClient client(HttpSettings{.read_timeout_ms = kShortTimeoutMs});
  EXPECT_EQ(client.Get(server.url("slow")), "xxxxx");
}

TEST(HttpClient, RefusedConnectionFailsWithTheSocketError) {
  HttpClient client;
  std::string address = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/catalog.php";
  EXPECT_EQ(FailureOf([&] { client.Get(address); }), "Socket Error # 111\r\nConnection refused");
}

TEST(HttpClient, ConnectionAttemptLongerThanTheTimeOutFails) {
  FullListener listener;
  HttpClient client(HttpSettings{.read_timeout_ms = kShortTimeoutMs});
  std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/catalog.php";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { client.Get(address); }), "Connect timed out.");
  auto waited = std::chrono::steady_clock::now() - start;
  // libcurl's own clock may end the attempt a fraction of a millisecond early.
  EXPECT_GE(waited, std::chrono::milliseconds(kShortTimeoutMs - 20));
  EXPECT_LT(waited, std::chrono::milliseconds(kShortTimeoutMs + 400));
}

TEST(HttpClient, OtherSchemesAreRefusedAndReadNothing) {
  HttpClient client;
  std::string read;
  auto sink = [&read](std::string_view piece) { read.append(piece); };
  for (const char* scheme : {"file", "ftp", "https"}) {
    SCOPED_TRACE(scheme);
    std::string address = std::string(scheme) + ":///etc/hostname";
    EXPECT_EQ(FailureOf([&] { client.Get(address, sink); }),
              "HTTP request failed: Protocol \"" + std::string(scheme) +
                  "\" not supported or disabled in libcurl");
  }
  EXPECT_EQ(read, "");
}

TEST(HttpClient, KeepsOneConnectionUnlessAnAnswerClosesIt) {
  LoopbackServer server([](const HttpRequest& request) {
    if (request.target != "/close") return OkReply("kept");
    ScriptedReply reply = OkReply("closing", "Connection: close\r\n");
    reply.close_after = true;
    return reply;
  });
  HttpClient client;
  for (const char* path : {"a", "b", "c", "close", "d", "e"}) client.Get(server.url(path));
  std::vector<int> serials;
  for (const HttpRequest& request : server.requests()) serials.push_back(request.connection);
  EXPECT_EQ(serials, (std::vector<int>{1, 1, 1, 1, 2, 2}));
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClient, SendsBackCookiesOfBothHeaders) {
  LoopbackServer server([](const HttpRequest& request) {
    if (request.target == "/logout") return OkReply("out", "Set-Cookie2: tier=\"\"; Max-Age=0\r\n");
    if (request.target == "/login") {
      return OkReply(
          "in", "Set-cookie: session=abc; Path=/\r\nSet-cookie2: tier=\"gold\"; Version=1\r\n");
    }
    return OkReply("page");
  });
  HttpClient client;
  client.Get(server.url("login"));
  client.Get(server.url("catalog.php"));
  // A Set-Cookie2 cookie belongs to the host that set it only.
  client.Get("http://localhost:" + std::to_string(server.port()) + "/catalog.php");
  client.Get(server.url("logout"));
  client.Get(server.url("catalog.php"));
  std::vector<HttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].Header("Cookie"), "");
  EXPECT_EQ(requests[1].Header("Cookie"), "session=abc; tier=\"gold\"");
  EXPECT_EQ(requests[2].Header("Cookie"), "");
  EXPECT_EQ(requests[4].Header("Cookie"), "session=abc");
}

TEST(HttpClient, ExceptionFromTheSinkEndsTheTransferAndIsRethrown) {
  LoopbackServer server = ServerOf(OkReply(std::string(200000, 'x')));
  HttpClient client;
  int calls = 0;
  EXPECT_EQ(FailureOf([&] {
              client.Get(server.url("big.gif"), [&calls](std::string_view) {
                ++calls;
                throw HarvestError("Stream write error");
              });
            }),
            "Stream write error");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client.Get(server.url("again")).size(), 200000u);
}

TEST(HttpClient, HandsTheBodyOverInPiecesOfAtMostTheBufferSize) {
  std::string body;
  for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + i % 26);
  LoopbackServer server = ServerOf(OkReply(body));
  HttpClient client;
  std::string received;
  std::size_t largest = 0;
  client.Get(server.url("big.gif"), [&](std::string_view piece) {
    largest = std::max(largest, piece.size());
    received.append(piece);
  });
  EXPECT_EQ(received, body);
  EXPECT_LE(largest, 65534u);
}

class ProxiedClient : public testing::Test {
 protected:
  // Asks for credentials with 407 until a request carries any, then answers itself.
  LoopbackServer proxy_{[](const HttpRequest& request) {
    if (request.Header("Proxy-Authorization").empty()) {
      return StatusReply("HTTP/1.1 407 Proxy Authentication Required",
                         "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
    }
    return OkReply("via proxy");
  }};
  LoopbackServer site_{[](const HttpRequest&) { return OkReply("direct"); }};
  HttpClient client_;
};

TEST_F(ProxiedClient, SendsTheWholeAddressAndTheCredentialsToTheProxy) {
  client_.ProxyParams = {"127.0.0.1", proxy_.port(), "walker", "s3cret"};
  EXPECT_EQ(client_.Get(site_.url("catalog.php")), "via proxy");
  std::vector<HttpRequest> requests = proxy_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, site_.url("catalog.php"));
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "");
  EXPECT_EQ(requests[1].target, site_.url("catalog.php"));
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic d2Fsa2VyOnMzY3JldA==");
  EXPECT_EQ(requests[1].Header("Host"), site_.host());
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ProxiedClient, ProxyRefusalIsAFailingAnswer) {
  client_.ProxyParams = {"127.0.0.1", proxy_.port(), "", ""};
  EXPECT_EQ(FailureOf([&] { client_.Get(site_.url("catalog.php")); }),
            "HTTP/1.1 407 Proxy Authentication Required");
}

TEST_F(ProxiedClient, EmptyProxyServerGoesDirectEvenAfterAProxiedRequest) {
  client_.ProxyParams = {"127.0.0.1", proxy_.port(), "walker", "s3cret"};
  client_.Get(site_.url("one"));
  client_.ProxyParams = {};
  EXPECT_EQ(client_.Get(site_.url("two")), "direct");
  ASSERT_EQ(site_.requests().size(), 1u);
  EXPECT_EQ(site_.requests()[0].target, "/two");
}

TEST_F(ProxiedClient, IgnoresTheEnvironmentsProxy) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, ("http://" + proxy_.host()).c_str(), 1);
  }
  std::string body = client_.Get(site_.url("catalog.php"));
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  EXPECT_EQ(body, "direct");
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(ProxiedClient, IgnoresTheEnvironmentsProxyExceptions) {
  client_.ProxyParams = {"127.0.0.1", proxy_.port(), "walker", "s3cret"};
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1,localhost,*", 1);
  std::string body = client_.Get(site_.url("catalog.php"));
  for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);
  EXPECT_EQ(body, "via proxy");
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ProxiedClient, PortOutOfRangeDoesNotStopADirectRequest) {
  // The port an unticked proxy box leaves behind is not checked and not used.
  for (int32_t port : {70000, -1}) {
    client_.ProxyParams = {"", port, "", ""};
    EXPECT_EQ(client_.Get(site_.url("catalog.php")), "direct") << port;
  }
}

TEST_F(ProxiedClient, UnreachableProxyFailureDoesNotShowThePassword) {
  client_.ProxyParams = {"127.0.0.1", ClosedPort(), "walker", "s3cret"};
  EXPECT_EQ(FailureOf([&] { client_.Get(site_.url("catalog.php")); }),
            "Socket Error # 111\r\nConnection refused");
}

}  // namespace

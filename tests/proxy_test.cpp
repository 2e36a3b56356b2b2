// Whole runs through a real HTTP proxy: Debian's tinyproxy on a loopback port, asking for
// basic authentication. The right user name and password harvest the site through it; a
// refused run fails with the proxy's status line; a run with the proxy box unticked goes
// straight to the site; and the password is written nowhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harvest/harvest_run.h"
#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Program;
using testing_support::SampleSite;
using testing_support::WorkDir;

constexpr char kUser[] = "harvester";
constexpr char kPassword[] = "Q7-tarnwick-proxy-secret";
// tinyproxy asks with 407 for missing credentials and answers wrong ones with 401.
constexpr char kAsked[] = "HTTP/1.0 407 Proxy Authentication Required";
constexpr char kWrong[] = "HTTP/1.0 401 Unauthorized";

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// tinyproxy in the foreground as a child of the test, on a free loopback port, with its
// configuration and log in a folder of its own. The child dies with the test process.
class TinyProxy {
 public:
  TinyProxy(const std::string& user, const std::string& password) {
    // The port is free when chosen but may be taken before tinyproxy binds it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLoopbackPort();
      WriteConfig(user, password);
      if (Start()) return;
    }
    throw std::runtime_error("tinyproxy did not start:\n" + Slurp(dir_.path() / "output"));
  }

  ~TinyProxy() { Stop(); }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int port() const { return port_; }

  // The absolute addresses of the requests the proxy has read, in order, refused ones too.
  std::vector<std::string> Requests() const {
    std::vector<std::string> urls;
    std::istringstream lines(Slurp(log_));
    std::string line;
    const std::string marker = "): GET ";
    while (std::getline(lines, line)) {
      const std::size_t at = line.find(marker);
      if (line.find("Request (file descriptor") == std::string::npos || at == std::string::npos) {
        continue;
      }
      const std::size_t start = at + marker.size();
      urls.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return urls;
  }

 private:
  void WriteConfig(const std::string& user, const std::string& password) {
    log_ = dir_.path() / "tinyproxy.log";
    std::ofstream config(dir_.path() / "tinyproxy.conf", std::ios::trunc);
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 30\n"
           << "MaxClients 16\n"
           << "LogFile \"" << log_.string() << "\"\n"
           << "LogLevel Connect\n"
           << "BasicAuth " << user << " " << password << "\n";
  }

  bool Start() {
    const std::string config = (dir_.path() / "tinyproxy.conf").string();
    const std::string output = (dir_.path() / "output").string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  testing_support::TempDir dir_;
  fs::path log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

testing_support::SampleSiteOptions SmallSite() {
  testing_support::SampleSiteOptions options;
  options.seed = 4;
  options.firms = 3;
  options.products = 5;
  return options;
}

void TickProxy(Program& program, int port, const std::string& user, const std::string& password) {
  program.window.proxy_checked = true;
  program.window.server_text = "127.0.0.1";
  program.window.port_text = std::to_string(port);
  program.window.user_text = user;
  program.window.pass_text = password;
}

// Every file of the working folder (pages, images, the database and its journal files)
// that holds `secret`.
std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& secret) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && Slurp(entry.path()).find(secret) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The program's output to the terminal while `run` runs.
template <typename Run>
std::string OutputOf(Run run) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run();
  std::string output = testing::internal::GetCapturedStdout();
  return output + testing::internal::GetCapturedStderr();
}

TEST(Proxy, RightPasswordHarvestsThroughItAndAnUntickedBoxGoesStraightToTheSite) {
  SampleSite site(SmallSite());
  TinyProxy proxy(kUser, kPassword);
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  TickProxy(program, proxy.port(), kUser, kPassword);

  const std::string output = OutputOf([&] { program.Run(site); });
  const auto expected = site.ExpectedRequests();
  EXPECT_EQ(testing_support::LoggedTargets(site), testing_support::Targets(expected));
  testing_support::ExpectRows(testing_support::StoredRows(), site.ExpectedRows());
  EXPECT_EQ(testing_support::SavedFiles(), testing_support::FilesOf(site, expected));
  EXPECT_EQ(program.window.messages, std::vector<std::string>{testing_support::kDone});
  // Every request went through the proxy (the first perhaps twice, as it learns the scheme).
  std::set<std::string> wanted;
  for (const auto& r : expected) wanted.insert("http://" + site.host() + r.target);
  const auto through_proxy = proxy.Requests();
  EXPECT_EQ(std::set<std::string>(through_proxy.begin(), through_proxy.end()), wanted);

  // The next press with the box unticked: the same client, straight to the site.
  program.window.proxy_checked = false;
  program.window.answer = harvest::ConfirmAnswer::kYes;
  const std::string second_output = OutputOf([&] { program.Run(site); });
  const auto log = testing_support::LoggedTargets(site);
  ASSERT_EQ(log.size(), 2 * expected.size());
  EXPECT_EQ(std::vector<std::string>(log.begin() + expected.size(), log.end()),
            testing_support::Targets(expected));
  EXPECT_EQ(proxy.Requests().size(), through_proxy.size());
  testing_support::ExpectRows(testing_support::StoredRows(), site.ExpectedRows());

  EXPECT_EQ(FilesHolding(work.path(), kPassword), std::vector<std::string>{});
  EXPECT_EQ(output.find(kPassword), std::string::npos) << output;
  EXPECT_EQ(second_output.find(kPassword), std::string::npos) << second_output;
  for (const std::string& text : program.window.messages) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
  }
}

struct Refusal {
  const char* what;
  const char* user;
  const char* password;
  const char* message;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class ProxyRefuses : public testing::TestWithParam<Refusal> {};

// A refused run ends at its first request with the proxy's status line; nothing reaches
// the site, nothing is saved or stored, and neither password is written anywhere.
TEST_P(ProxyRefuses, TheRunWithTheProxysStatusLine) {
  const Refusal& refusal = GetParam();
  SampleSite site(SmallSite());
  TinyProxy proxy(kUser, kPassword);
  WorkDir work;
  testing_support::MakeProductDb();
  Program program;
  TickProxy(program, proxy.port(), refusal.user, refusal.password);

  std::string message;
  const std::string output = OutputOf([&] { message = program.Failing(site); });
  EXPECT_EQ(message, refusal.message);
  EXPECT_EQ(testing_support::LoggedTargets(site), std::vector<std::string>{});
  EXPECT_EQ(proxy.Requests().front(), "http://" + site.host() + "/catalog.php");
  EXPECT_TRUE(testing_support::StoredRows().empty());
  EXPECT_TRUE(testing_support::SavedFiles().empty());
  EXPECT_TRUE(program.window.messages.empty());
  for (const std::string& secret : {std::string(kPassword), std::string(refusal.password)}) {
    if (secret.find_first_not_of(' ') == std::string::npos) continue;
    EXPECT_EQ(FilesHolding(work.path(), secret), std::vector<std::string>{});
    EXPECT_EQ(message.find(secret), std::string::npos);
    EXPECT_EQ(output.find(secret), std::string::npos) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, ProxyRefuses,
    testing::Values(Refusal{"WrongPassword", kUser, "not-the-password", kWrong},
                    Refusal{"WrongUser", "harvester2", kPassword, kWrong},
                    Refusal{"BlankFields", "  ", " ", kAsked}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.what); });

}  // namespace

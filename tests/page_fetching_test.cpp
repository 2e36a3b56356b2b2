/*
 * Checks how a page is fetched into memory and written to html/, and how an image is downloaded
 * into images/, using a loopback HTTP server and a scratch working folder. FetchPage fills
 * PageLines in the shared HarvestState and SavePage writes those lines out. DownloadImage leaves
 * PageLines alone and instead moves a counter and a file name in the same state. Failures are
 * compared by their exact message. File names are relative, so the tests depend on the current
 * directory.
 */
#include "harvest/page_fetching.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "harvest/cp1251.h"
#include "harvest/errors.h"
#include "tests/support/failure_of.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using harvest::HarvestState;
using harvest::HttpClient;
using harvest::ImageKind;
using testing_support::FailureOf;
using testing_support::HttpRequest;
using testing_support::LoopbackServer;
using testing_support::OkReply;
using testing_support::ReadFile;
using testing_support::ScriptedReply;
using testing_support::StatusReply;
using testing_support::WorkDir;
using testing_support::WriteFile;

// Whether this process still holds `path` open.
bool IsOpenHere(const fs::path& path) {
  // Each entry is a link to what the descriptor has open, with symlinks already resolved, so a
  // file opened through a symlink is found under its target's name. An entry that cannot be read
  // gives an empty path, which matches nothing.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == fs::absolute(path)) return true;
  }
  return false;
}

// A relative path is completed from the directory current at the time of the call. The text is not
// converted to CP1251, so this suits only paths whose bytes are the same in both encodings.
std::string CannotCreate(const fs::path& path, const std::string& reason) {
  return "Cannot create file \"" + fs::absolute(path).string() + "\". " + reason;
}

TEST(SavedFileNames, PageFilesFollowTheTable) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {harvest::CatalogFileName(), "html/firms.htm"},
      {harvest::FirmPageFileName(0, 0), "html/firm0_0.htm"},
      {harvest::FirmPageFileName(12, 3), "html/firm12_3.htm"},
      {harvest::PricingPageFileName(12, 0), "html/firm12_product0.htm"},
      {harvest::FurtherPricingPageFileName(12, 4, 1), "html/firm12_product4_page1.htm"},
      {harvest::DetailsPageFileName(12, 4), "html/firm12_product4_FullDescription.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, c.expected);
}

TEST(SavedFileNames, ImageFilesArePaddedNeverCutAndTakeTheLastDotsExtension) {
  struct Case {
    ImageKind kind;
    int32_t number;
    std::string address;
    std::string expected;
  };
  // Numbers are zero-padded to five digits for logos and eight for screenshots; a longer one such
  // as 123456 is written whole. The extension runs from the last dot of the whole address to its
  // end, even across a slash or a query, and an address without a dot still gives a name ending in
  // one.
  const Case cases[] = {
      {ImageKind::kFirmLogo, 7, "http://img.example/firms/logo.gif", "ic_00007.gif"},
      {ImageKind::kProductScreenshot, 42, "http://img.example/shots/a.jpeg", "00000042.jpeg"},
      {ImageKind::kFirmLogo, 99999, "x.png", "ic_99999.png"},
      {ImageKind::kFirmLogo, 123456, "x.png", "ic_123456.png"},
      {ImageKind::kProductScreenshot, 99999999, "x.png", "99999999.png"},
      {ImageKind::kProductScreenshot, 123456789, "x.png", "123456789.png"},
      {ImageKind::kFirmLogo, 1, "http://img.example/logo.", "ic_00001."},
      {ImageKind::kFirmLogo, 1, "", "ic_00001."},
      {ImageKind::kProductScreenshot, 1, "no-dot-at-all", "00000001."},
      {ImageKind::kFirmLogo, 1, "http://img.example/logo.gif?v=2", "ic_00001.gif?v=2"},
      {ImageKind::kFirmLogo, 1, "http://img.example/a.b/logo", "ic_00001.b/logo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harvest::ImageFileName(c.kind, c.number, c.address), c.expected) << c.address;
  }
}

// The tests count on html/ and images/ being there at the start, for example when they place a
// symlink inside. Being declared first, the work folder is set up before the other members and
// torn down after them.
class PageFetching : public testing::Test {
 protected:
  WorkDir work_dir_;
  HarvestState state_;
  HttpClient http_{harvest::HttpSettings{.read_timeout_ms = 2000}};
};

TEST_F(PageFetching, FetchedBodyBecomesThePageAndIsSavedWithCrLf) {
  struct Case {
    const char* what;
    std::string body;
    harvest::Page lines;
    std::string saved;
  };
  // LF followed by CR counts as two breaks with an empty line between them. A NUL ends the whole
  // page: "la" is kept, while "st" and the line "lost" are dropped. The explicit length 17 is
  // needed because a plain literal would already stop at the NUL.
  const Case cases[] = {
      {"LF CR", "A\n\rB", {"A", "", "B"}, "A\r\n\r\nB\r\n"},
      {"no final break", "one\r\ntwo", {"one", "two"}, "one\r\ntwo\r\n"},
      {"NUL byte", std::string("kept\r\nla\0st\r\nlost", 17), {"kept", "la"}, "kept\r\nla\r\n"},
      {"empty", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(std::map<std::string, std::string>{{"/catalog.php", c.body}});
    // Old lines are put in so that the empty body has to clear them.
    state_.PageLines = {"page", "in", "hand"};
    harvest::FetchPage(state_, http_, server.url("catalog.php"));
    EXPECT_EQ(state_.PageLines, c.lines);
    harvest::SavePage(state_, harvest::CatalogFileName());
    EXPECT_EQ(ReadFile("html/firms.htm"), c.saved);
    EXPECT_EQ(state_.PageLines, c.lines);
  }
}

TEST_F(PageFetching, FailedFetchKeepsThePageInHand) {
  LoopbackServer server(std::map<std::string, std::string>{});
  state_.PageLines = {"page", "in", "hand"};
  EXPECT_EQ(FailureOf([&] { harvest::FetchPage(state_, http_, server.url("gone.php")); }),
            "HTTP/1.1 404 Not Found");
  EXPECT_EQ(state_.PageLines, (harvest::Page{"page", "in", "hand"}));
}

TEST_F(PageFetching, PausesOnlyForAPositiveDelay) {
  struct Case {
    int32_t delay_ms;
    int at_least_ms;
    int below_ms;
  };
  // The upper bounds show that 0 and -5000 mean no pause at all; the 200 ms leave room for the
  // round trip itself.
  const Case cases[] = {{250, 250, 1000}, {0, 0, 200}, {-5000, 0, 200}};
  LoopbackServer server(std::map<std::string, std::string>{{"/p", "x"}});
  http_.Get(server.url("p"));  // the connection is open before any time is taken
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    state_.DelayMs = c.delay_ms;
    auto start = std::chrono::steady_clock::now();
    harvest::FetchPage(state_, http_, server.url("p"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(c.at_least_ms));
    EXPECT_LT(took, std::chrono::milliseconds(c.below_ms));
  }
}

TEST_F(PageFetching, SaveOverwritesAnExistingLongerFile) {
  // The new content is only five bytes, so a save that did not truncate would leave a tail of o's.
  WriteFile("html/firm3_product1.htm", std::string(5000, 'o'));
  state_.PageLines = {"new"};
  harvest::SavePage(state_, harvest::PricingPageFileName(3, 1));
  EXPECT_EQ(ReadFile("html/firm3_product1.htm"), "new\r\n");
}

TEST_F(PageFetching, SaveThatCannotCreateItsFileFails) {
  fs::remove("html");
  state_.PageLines = {"x"};
  EXPECT_EQ(FailureOf([&] { harvest::SavePage(state_, "html/firms.htm"); }),
            CannotCreate("html/firms.htm", "No such file or directory"));
  // This also brings html/ back, so the second failure comes from the file's own path and not from
  // a missing parent.
  fs::create_directories("html/firm0_0.htm");  // a folder where the file should go
  EXPECT_EQ(FailureOf([&] { harvest::SavePage(state_, "html/firm0_0.htm"); }),
            CannotCreate("html/firm0_0.htm", "Is a directory"));
}

TEST_F(PageFetching, CannotCreateNamesTheFolderInCp1251) {
  // The message is CP1251 like every other; the folder's name on disk is UTF-8.
  const fs::path folder = fs::current_path() / "Каталог";
  fs::create_directory(folder);
  fs::current_path(folder);
  state_.PageLines = {"x"};
  // CannotCreate would leave the folder name in UTF-8, so the expected text is put together here.
  // The new folder has no html/ inside, hence the reason given.
  EXPECT_EQ(FailureOf([&] { harvest::SavePage(state_, "html/firms.htm"); }),
            "Cannot create file \"" + harvest::Utf8ToCp1251(folder.string()) +
                "/html/firms.htm\". No such file or directory");
}

TEST_F(PageFetching, SaveOntoAFullDiskFails) {
  // /dev/full can be opened but refuses data with a no-space error, so creating the file succeeds
  // and the failure comes from writing or flushing.
  fs::create_symlink("/dev/full", "html/firms.htm");
  state_.PageLines = {"x"};
  EXPECT_EQ(FailureOf([&] { harvest::SavePage(state_, "html/firms.htm"); }), "Stream write error");
  EXPECT_FALSE(IsOpenHere("/dev/full"));
}

TEST_F(PageFetching, DownloadNamesTheImageByTheNextNumberAndStoresItsBody) {
  struct Case {
    ImageKind kind;
    int32_t counter;
    std::string path;
    std::string file;
  };
  const Case cases[] = {
      {ImageKind::kFirmLogo, 6, "firms/logo.gif", "ic_00007.gif"},
      {ImageKind::kProductScreenshot, 41, "shots/big.jpeg", "00000042.jpeg"},
  };
  // The NUL, the high byte and the CR LF survive only if the body is stored byte for byte.
  std::string image("GIF89a\0\x01\xff\r\n", 11);
  LoopbackServer server([&image](const HttpRequest&) { return OkReply(image); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh state has the other kind's counter at 0 and its name empty, which lets the checks
    // below show that a download changes only its own pair.
    state_ = HarvestState{};
    state_.PageLines = {"page", "with", "image"};
    bool logo = c.kind == ImageKind::kFirmLogo;
    (logo ? state_.LogoCounter : state_.ImageCounter) = c.counter;
    WriteFile("images/" + c.file, std::string(100, 'o'));  // overwritten
    // The counter goes up before the name is made: 6 becomes 7 and the file is ic_00007.gif.
    harvest::DownloadImage(state_, http_, c.kind, server.url(c.path));
    EXPECT_EQ(logo ? state_.LogoCounter : state_.ImageCounter, c.counter + 1);
    EXPECT_EQ(logo ? state_.ImageCounter : state_.LogoCounter, 0);
    EXPECT_EQ(logo ? state_.LogoFileName : state_.ScreenshotFileName, c.file);
    EXPECT_EQ(logo ? state_.ScreenshotFileName : state_.LogoFileName, "");
    EXPECT_EQ(ReadFile("images/" + c.file), image);
    EXPECT_EQ(state_.PageLines, (harvest::Page{"page", "with", "image"}));
  }
}

TEST_F(PageFetching, FailedDownloadClosesItsFileWithWhatWasReceived) {
  struct Case {
    ScriptedReply reply;
    std::string message;
    std::string kept;
  };
  // A redirect is a failure here and is not followed. The last reply promises 100 bytes but
  // delivers six, and those six stay in the file.
  const Case cases[] = {
      {StatusReply("HTTP/1.1 302 Found", "Location: http://elsewhere.example/logo.gif\r\n"),
       "HTTP/1.1 302 Found", ""},
      {StatusReply("HTTP/1.1 404 Not Found"), "HTTP/1.1 404 Not Found", ""},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nGIF89a", 0, true},
       "Connection Closed Gracefully.",
       "GIF89a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LoopbackServer server([&c](const HttpRequest&) { return c.reply; });
    // Back to 0 so that each case writes ic_00001.gif over what the case before it left.
    state_.LogoCounter = 0;
    EXPECT_EQ(FailureOf([&] {
                harvest::DownloadImage(state_, http_, ImageKind::kFirmLogo, server.url("logo.gif"));
              }),
              c.message);
    EXPECT_EQ(state_.LogoFileName, "ic_00001.gif");
    EXPECT_EQ(ReadFile("images/ic_00001.gif"), c.kept);
    EXPECT_FALSE(IsOpenHere("images/ic_00001.gif"));
  }
}

TEST_F(PageFetching, DownloadThatCannotCreateItsFilePausesAndSendsNoRequest) {
  struct Case {
    const char* what;
    std::string address_path;
    std::string name;
    bool images_folder;
    bool folder_in_place;
    std::string reason;
  };
  // In the second case the extension is ".gif?v=2/x"; its slash turns "ic_00001.gif?v=2" into a
  // folder that does not exist.
  const Case cases[] = {
      {"images/ missing", "logo.gif", "ic_00001.gif", false, false, "No such file or directory"},
      {"name the file system refuses", "logo.gif?v=2/x", "ic_00001.gif?v=2/x", true, false,
       "No such file or directory"},
      {"a folder in the file's place", "logo.png", "ic_00001.png", true, true, "Is a directory"},
  };
  LoopbackServer server([](const HttpRequest&) { return OkReply("image"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("images");
    if (c.images_folder) fs::create_directory("images");
    if (c.folder_in_place) fs::create_directory("images/" + c.name);
    state_.LogoCounter = 0;
    state_.DelayMs = 200;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] {
                harvest::DownloadImage(state_, http_, ImageKind::kFirmLogo,
                                       server.url(c.address_path));
              }),
              CannotCreate("images/" + c.name, c.reason));
    // The pause is spent, and the number and name are taken, even though the file cannot be
    // created.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(state_.LogoCounter, 1);
    EXPECT_EQ(state_.LogoFileName, c.name);
  }
  // One server is shared by all the cases, so a single look after the loop covers them: the file
  // has to be created before the image is requested.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PageFetching, DownloadOntoAFullDiskFails) {
  // The link has the name the first screenshot gets: the counter goes from 0 to 1 and is padded to
  // eight digits.
  fs::create_symlink("/dev/full", "images/00000001.gif");
  LoopbackServer server([](const HttpRequest&) { return OkReply(std::string(1000, 'x')); });
  EXPECT_EQ(FailureOf([&] {
              harvest::DownloadImage(state_, http_, ImageKind::kProductScreenshot,
                                     server.url("shot.gif"));
            }),
            "Stream write error");
  EXPECT_FALSE(IsOpenHere("/dev/full"));
}

}  // namespace

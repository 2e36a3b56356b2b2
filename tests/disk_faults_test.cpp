// The disk failing under a whole run: a missing html/ or images/ folder, a folder where a
// page or image file must be created, and a full disk (a small tmpfs over html/ or images/,
// mounted in a child process with a private mount namespace). The run ends with the exact
// message, the rows stored before stay, the database stays sound, and the next run works
// once the fault is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/sample_site.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ExpectedRequest;
using testing_support::PageKind;
using testing_support::Program;
using testing_support::SampleSite;
using testing_support::WorkDir;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::size_t FirstIn(const std::vector<ExpectedRequest>& requests, const std::string& folder) {
  std::size_t i = 0;
  while (i < requests.size() && !StartsWith(requests[i].saved_as, folder)) ++i;
  return i;
}

enum class Blocker { kNoPageFolder, kNoImageFolder, kFolderForPage, kFolderForImage };

struct DiskCase {
  const char* what;
  Blocker blocker;
  bool resume;  // rows of an earlier run are stored, and the run resumes after them
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.what; }

class CannotCreate : public testing::TestWithParam<DiskCase> {};

TEST_P(CannotCreate, EndsTheRunLosingNothingAndTheNextRunWorks) {
  const DiskCase& c = GetParam();
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  testing_support::MakeProductDb();
  const std::size_t earlier = c.resume ? testing_support::StoreFirstFirm(site).size() : 0;
  const std::vector<ExpectedRequest> run = testing_support::ResumedRequests(site, earlier);
  const bool image_folder =
      c.blocker == Blocker::kNoImageFolder || c.blocker == Blocker::kFolderForImage;
  std::size_t failing = 0;
  switch (c.blocker) {
    case Blocker::kNoPageFolder:
      failing = FirstIn(run, "html/");
      break;
    case Blocker::kNoImageFolder:
      failing = FirstIn(run, "images/");
      break;
    case Blocker::kFolderForPage:
      failing = testing_support::FirstFromRow1(run, PageKind::kPricingPage);
      break;
    case Blocker::kFolderForImage:
      failing = testing_support::FirstFromRow1(run, PageKind::kScreenshot);
      break;
  }
  ASSERT_LT(failing, run.size());
  const std::string name = run[failing].saved_as;
  const fs::path folder = image_folder ? "images" : "html";
  const bool missing = c.blocker == Blocker::kNoPageFolder || c.blocker == Blocker::kNoImageFolder;
  if (missing) {
    fs::remove(folder);
  } else {
    fs::create_directory(name);
  }

  Program program;
  const std::string reason = missing ? "No such file or directory" : "Is a directory";
  EXPECT_EQ(program.Failing(site),
            "Cannot create file \"" + (work.path() / name).string() + "\". " + reason);
  // A page is fetched before it is saved; an image file is created before it is requested.
  const std::vector<ExpectedRequest> made(run.begin(),
                                          run.begin() + failing + (image_folder ? 0 : 1));
  EXPECT_EQ(testing_support::LoggedTargets(site), testing_support::Targets(made));
  const std::size_t stored = earlier + testing_support::RowsStoredBefore(run, failing);
  testing_support::ExpectRows(testing_support::StoredRows(),
                              testing_support::FirstRows(site, stored));
  EXPECT_EQ(testing_support::IntegrityCheck(), "ok");
  auto files = testing_support::FilesOf(
      site, {run.begin(), run.begin() + static_cast<std::ptrdiff_t>(failing)});
  if (!missing) files[name] = "(a folder)";
  EXPECT_EQ(testing_support::SavedFiles(), files);

  if (missing) {
    fs::create_directory(folder);
  } else {
    fs::remove(name);
    files.erase(name);
  }
  const auto resumed = testing_support::ExpectResumedRun(program, site, stored);
  for (auto& [file, bytes] : testing_support::FilesOf(site, resumed)) files[file] = bytes;
  EXPECT_EQ(testing_support::SavedFiles(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CannotCreate,
    testing::Values(DiskCase{"NoPageFolder", Blocker::kNoPageFolder, true},
                    DiskCase{"NoImageFolder", Blocker::kNoImageFolder, true},
                    DiskCase{"FolderInPlaceOfAPricingPage", Blocker::kFolderForPage, false},
                    DiskCase{"FolderInPlaceOfAScreenshot", Blocker::kFolderForImage, false}),
    [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.what); });

// What a run in the child left: its failure's message and the files of the full folder.
struct ChildReport {
  bool skipped = false;
  std::string message;
  std::map<std::string, std::string> files;  // by name relative to the work folder
};

// In a child: a tmpfs of `size` over `folder`, one run, and a report of "skip" and the
// reason, or "ran", the message and each file of the folder as its name, its size and its
// bytes, each on a line of its own.
ChildReport RunOnFullDisk(const SampleSite& site, const std::string& folder,
                          const std::string& size) {
  const std::string text = testing_support::InChild([&]() -> std::string {
    std::string why = testing_support::PrivateMountNamespace();
    if (why.empty() && mount("tarnwick-full", folder.c_str(), "tmpfs", 0,
                             ("size=" + size + ",mode=0755").c_str()) != 0) {
      why = "mounting a tmpfs: " + std::string(std::strerror(errno));
    }
    if (!why.empty()) return "skip\n" + why + "\n";
    std::string report = "ran\n";
    try {
      Program program;
      program.Run(site);
      report += "the run did not fail\n";
    } catch (const std::exception& e) {
      report += std::string(e.what()) + "\n";
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string bytes = testing_support::ReadFile(entry.path());
      report += folder + "/" + entry.path().filename().string() + "\n" +
                std::to_string(bytes.size()) + "\n" + bytes + "\n";
    }
    return report;
  });

  ChildReport report;
  std::size_t at = 0;
  auto line = [&] {
    const std::size_t end = text.find('\n', at);
    std::string piece = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    return piece;
  };
  report.skipped = line() == "skip";
  report.message = line();
  while (at < text.size()) {
    const std::string name = line();
    const std::size_t size = std::stoul(line());
    report.files[name] = text.substr(at, size);
    at += size + 1;
  }
  return report;
}

struct FullCase {
  const char* what;
  const char* folder;
  const char* size;  // of the tmpfs: a few pages, each small file taking one
};

void PrintTo(const FullCase& c, std::ostream* out) { *out << c.what; }

class FullDisk : public testing::TestWithParam<FullCase> {};

TEST_P(FullDisk, EndsTheRunWithAStreamWriteErrorLosingNothing) {
  const FullCase& c = GetParam();
  SampleSite site(testing_support::SmallSite());
  WorkDir work;
  testing_support::MakeProductDb();
  const std::vector<ExpectedRequest> all = site.ExpectedRequests();

  const ChildReport report = RunOnFullDisk(site, c.folder, c.size);
  if (report.skipped) GTEST_SKIP() << "no tmpfs can be mounted here: " << report.message;
  EXPECT_EQ(report.message, "Stream write error");

  // The file being written when the disk filled holds a beginning of its bytes; every file
  // saved before it is whole.
  std::size_t failing = all.size();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto file = report.files.find(all[i].saved_as);
    if (file != report.files.end() && file->second != site.SavedBytes(all[i].target)) {
      failing = i;
      break;
    }
  }
  ASSERT_LT(failing, all.size()) << "no file was cut short";
  const std::string& cut = report.files.at(all[failing].saved_as);
  EXPECT_EQ(cut, site.SavedBytes(all[failing].target).substr(0, cut.size()));
  const std::vector<ExpectedRequest> made(all.begin(), all.begin() + failing + 1);
  std::map<std::string, std::string> in_folder;
  for (auto& [name, bytes] : testing_support::FilesOf(site, made)) {
    if (StartsWith(name, std::string(c.folder) + "/")) in_folder[name] = bytes;
  }
  in_folder[all[failing].saved_as] = cut;
  EXPECT_EQ(report.files, in_folder);
  EXPECT_EQ(testing_support::LoggedTargets(site), testing_support::Targets(made));
  const std::size_t stored = testing_support::RowsStoredBefore(all, failing);
  testing_support::ExpectRows(testing_support::StoredRows(),
                              testing_support::FirstRows(site, stored));
  EXPECT_EQ(testing_support::IntegrityCheck(), "ok");

  // The tmpfs went with the child: the next run resumes on the disk below it.
  Program program;
  program.Run(site);
  EXPECT_EQ(program.window.messages, std::vector<std::string>{testing_support::kDone});
  testing_support::ExpectRows(testing_support::StoredRows(),
                              testing_support::CompletedRows(site, stored));
  std::map<std::string, std::string> files;
  for (auto& [name, bytes] : testing_support::FilesOf(site, {made.begin(), made.end() - 1})) {
    if (!StartsWith(name, std::string(c.folder) + "/")) files[name] = bytes;
  }
  for (auto& [name, bytes] :
       testing_support::FilesOf(site, testing_support::ResumedRequests(site, stored))) {
    files[name] = bytes;
  }
  EXPECT_EQ(testing_support::SavedFiles(), files);
}

INSTANTIATE_TEST_SUITE_P(Folders, FullDisk,
                         testing::Values(FullCase{"Pages", "html", "32k"},
                                         FullCase{"Images", "images", "16k"}),
                         [](const testing::TestParamInfo<FullCase>& info) {
                           return std::string(info.param.what);
                         });

}  // namespace

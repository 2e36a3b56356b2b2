// A fresh folder under the system's temporary folder, removed with its contents at the end.
// WorkDir also makes it the current directory (with html/ and images/ in it, unless asked
// not to) and restores the previous one at the end.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class WorkDir : public TempDir {
 public:
  explicit WorkDir(bool make_folders = true);
  ~WorkDir();

 private:
  std::filesystem::path previous_;
};

// The whole content of a file; fails the test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testing_support

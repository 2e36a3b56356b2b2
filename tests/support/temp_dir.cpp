/*
 * Gives a test its own folder and current directory for as long as the object lives, and reads and
 * writes whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so path_ is taken only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

WorkDir::WorkDir(bool make_folders) : previous_(std::filesystem::current_path()) {
  if (make_folders) {
    std::filesystem::create_directory(path() / "html");
    std::filesystem::create_directory(path() / "images");
  }
  std::filesystem::current_path(path());
}

WorkDir::~WorkDir() {
  std::error_code ignored;
  // This runs before ~TempDir, so the process has left the folder by the time it is removed.
  std::filesystem::current_path(previous_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace testing_support

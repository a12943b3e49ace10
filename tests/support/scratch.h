// What every level of the tests uses on the real file system: a scratch
// directory per test and the bytes of a file. Header-only and standard C++
// alone, so that the end-to-end tests and the cross-built Windows tests use
// it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velta::test {

// A fresh directory for one test: root() is a new directory under `parent`
// (default: the system's temporary directory, $TMPDIR on POSIX) that only
// its owner may enter, node() = root()/node (mode 0755) the working
// directory a run is given. Both are removed with everything in them at the
// end, whatever a test did to the modes.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "") {
    const std::filesystem::path base =
        parent.empty() ? std::filesystem::temp_directory_path()
                       : std::filesystem::path(parent);
    std::random_device seed;
    std::mt19937_64 names(
        (static_cast<uint64_t>(seed()) << 32) ^ seed() ^
        static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(this)));
    for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          base / ("velta-test-" + std::to_string(names() % 1000000000000u));
      std::error_code error;
      // Made only when it did not exist: two tests never share one.
      if (std::filesystem::create_directory(candidate, error)) {
        root_ = candidate.string();
      } else if (error) {
        throw std::runtime_error("cannot make a directory in " + base.string() +
                                 ": " + error.message());
      }
    }
    if (root_.empty()) {
      throw std::runtime_error("no free name in " + base.string());
    }
    using std::filesystem::perms;
    std::filesystem::permissions(root_, perms::owner_all);
    node_ = (std::filesystem::path(root_) / "node").string();
    std::filesystem::create_directory(node_);
    std::filesystem::permissions(
        node_, perms::owner_all | perms::group_read | perms::group_exec |
                   perms::others_read | perms::others_exec);
  }
  ~TempDir() {
    std::error_code ignored;
    // Make everything removable again, whatever a test did to the modes.
    for (auto it =
             std::filesystem::recursive_directory_iterator(root_, ignored);
         !ignored && it != std::filesystem::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& node() const { return node_; }
  // node()/name
  [[nodiscard]] std::string path(const std::string& name) const {
    return node_ + "/" + name;
  }

 private:
  std::string root_;
  std::string node_;
};

// Every byte of a file; "" when it is missing or cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velta::test

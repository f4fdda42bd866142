// A fresh temporary directory made the current directory for the life of the
// object (the multipass files are written to the current directory), removed
// with its contents afterwards.
#pragma once
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace mptest {

class ScopedTempCwd {
 public:
  ScopedTempCwd() {
    namespace fs = std::filesystem;
    std::error_code ec;
    old_ = fs::current_path(ec);
    const fs::path base = fs::temp_directory_path(ec);
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      fs::path candidate = base / ("tarnenc_mp_" + std::to_string(seed()));
      if (fs::create_directory(candidate, ec)) dir_ = candidate.string();
    }
    if (!dir_.empty()) {
      fs::current_path(dir_, ec);
      ok_ = !ec;
    }
  }
  ~ScopedTempCwd() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
    if (ec || dir_.empty()) return;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_; }

 private:
  std::filesystem::path old_;
  std::string dir_;
  bool ok_ = false;
};

inline bool file_exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(name, ec);
}

inline long file_size(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace mptest

// A fresh temporary directory made the current directory for the life of the
// object (the multipass files are written to the current directory), removed
// with its contents afterwards.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mptest {

class ScopedTempCwd {
 public:
  ScopedTempCwd() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) old_ = cwd;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarnenc_mp_XXXXXX";
    if (mkdtemp(&tmpl[0])) {
      dir_ = tmpl;
      ok_ = chdir(dir_.c_str()) == 0;
    }
  }
  ~ScopedTempCwd() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) return;
    if (dir_.empty()) return;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") std::remove((dir_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  ScopedTempCwd(const ScopedTempCwd&) = delete;
  ScopedTempCwd& operator=(const ScopedTempCwd&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_; }

 private:
  std::string old_, dir_;
  bool ok_ = false;
};

inline bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

inline long file_size(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace mptest

// Test hosts' printers that record every line, and resolvers built on them.
#pragma once
#include <string>
#include <vector>

namespace tarnenc_test {

struct PrintedLines {
  std::vector<std::string> err, wrn, inf, dbg;
};

// The lines recorded since the last clear (thread-safe).
PrintedLines printed_lines();
void clear_printed_lines();

int record_err_printf(const char* format, ...);
int record_wrn_printf(const char* format, ...);
int record_inf_printf(const char* format, ...);

// Answers "err_printf", "wrn_printf" and "inf_printf" with the recording
// printers and every other name with NULL.
void* recording_resolver(const char* name);

// Makes the given lines the profile for the lifetime of the object: on Linux
// TARNENC_PROFILE names a file holding them (the previous value restored
// after); on Windows they are the user's win.ini (the previous file restored
// after).
class ScopedProfile {
 public:
  explicit ScopedProfile(const std::string& contents);
  ~ScopedProfile();
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace tarnenc_test

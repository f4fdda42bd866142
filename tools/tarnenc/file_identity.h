// Which file a path or a standard stream names, so that the host never opens
// its input for writing under another name ("v.y4m" and "./v.y4m", a link,
// standard output redirected onto the input).
#pragma once

#include <cstdint>
#include <string>

namespace tool {

struct FileIdentity {
  bool known = false;  // a regular file that exists
  uint64_t device = 0, file = 0;
};

// "-" names the standard input (for reading) or output (for writing).
FileIdentity identity_of_input(const std::string& path);
FileIdentity identity_of_output(const std::string& path);

// The message when the output or the reconstruction (empty: none) names the
// input's file, or the two outputs one file; empty when none does. Outputs
// that do not exist yet are told apart only once they do.
std::string output_clash(const std::string& input, const std::string& output,
                         const std::string& recon);

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

}  // namespace tool

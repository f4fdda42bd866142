// Profile options on POSIX systems: an INI file named by TARNENC_PROFILE.
#ifndef _WIN32
#include "platform/profile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnenc {
namespace {

constexpr const char* kSection = "TARNENC";

bool equal_nocase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Looks the key up in section TARNENC of the profile file. Section and key
// names compare without regard to case; the first match wins.
bool find_profile_value(const char* key, std::string* value) {
  const char* path = std::getenv("TARNENC_PROFILE");
  if (path == nullptr || *path == '\0') return false;
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  bool in_section = false, found = false;
  std::string line;
  char chunk[512];
  while (!found && std::fgets(chunk, sizeof chunk, f) != nullptr) {
    // A line longer than the chunk arrives in pieces of at most 511 characters, which are joined
    // here until the line feed or the end of the file.
    line += chunk;
    if (line.back() != '\n' && !std::feof(f)) continue;  // long line: keep reading
    std::string t = trim(line);
    line.clear();
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // A header without a closing bracket also leaves the section, so the keys after it are
      // skipped until the next matching header.
      in_section =
          close != std::string::npos && equal_nocase(trim(t.substr(1, close - 1)), kSection);
      continue;
    }
    if (!in_section) continue;
    size_t eq = t.find('=');
    // The first equals sign splits the line, so a value may hold more of them: "a=b=c" is key a
    // with value b=c.
    if (eq == std::string::npos || !equal_nocase(trim(t.substr(0, eq)), key)) continue;
    *value = trim(t.substr(eq + 1));
    found = true;
  }
  std::fclose(f);
  return found;
}

}  // namespace

int32_t read_profile_int(const char* key, int32_t default_value) {
  std::string value;
  if (!find_profile_value(key, &value)) return default_value;
  const char* p = value.c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t n = 0;  // wraps like a 32-bit register on overlong input
  while (std::isdigit(static_cast<unsigned char>(*p)))
    n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  // Subtracting from 0u negates modulo 2^32, so -2147483648 is reached without signed overflow.
  return static_cast<int32_t>(negative ? 0u - n : n);
}

size_t read_profile_string(const char* key, const char* default_value, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return 0;
  std::string value;
  if (!find_profile_value(key, &value)) value = default_value != nullptr ? default_value : "";
  // The size test keeps a value of one lone quote character from serving as its own closing quote.
  // A default value is unquoted in the same way.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // One byte is kept for the terminator. out_size is at least 1 here, so the subtraction cannot
  // wrap.
  size_t n = value.size() < out_size - 1 ? value.size() : out_size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return n;
}

}  // namespace tarnenc
#endif

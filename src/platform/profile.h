// User profile options, section TARNENC: on Windows the user's profile
// (win.ini); elsewhere the INI file named by the environment variable
// TARNENC_PROFILE, and without the variable or the file every key reads as its
// default. Keys are read again at every call, never cached.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tarnenc {

// Integer key: the leading decimal number of the value (optional sign), 0 when
// the value does not start with one; default_value when the key is absent.
int32_t read_profile_int(const char* key, int32_t default_value);

// String key, surrounding blanks and one pair of enclosing quotes removed, cut
// to out_size - 1 characters. Returns the length stored.
size_t read_profile_string(const char* key, const char* default_value, char* out, size_t out_size);

}  // namespace tarnenc

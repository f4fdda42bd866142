/*
 * Reduces a path or a standard stream to a volume number and a file number, which stay equal under
 * whatever name the file is reached. output_clash gathers these for the input, the output and the
 * reconstruction and compares them in pairs. Whatever cannot be queried, or is not a file of the
 * accepted kind, keeps known false and so matches nothing. Nothing is created here, which lets
 * main ask once before opening the output and again after.
 */
#include "file_identity.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

#ifdef _WIN32
// Only files on a disk: a console or a pipe is never the input's file.
FileIdentity identity_of_handle(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(h, &info)) {
    id.known = true;
    id.device = info.dwVolumeSerialNumber;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined: high 1 and low 2
    // give 0x100000002.
    id.file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return id;
}

FileIdentity identity_of_stream(int fd) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

FileIdentity identity_of_path(const std::string& path) {
  // Access 0 asks for attributes only and the full sharing mode admits other openers, so the query
  // does not need read or write permission on the data.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileIdentity id = identity_of_handle(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return id;
}
#else
// Only regular files: a device such as /dev/null may be named twice.
FileIdentity identity_of_stat(const struct stat& st) {
  FileIdentity id;
  if (S_ISREG(st.st_mode)) {
    id.known = true;
    id.device = uint64_t(st.st_dev);
    id.file = uint64_t(st.st_ino);
  }
  return id;
}

FileIdentity identity_of_stream(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? identity_of_stat(st) : FileIdentity{};
}

FileIdentity identity_of_path(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link and its target give the same pair.
  return stat(path.c_str(), &st) == 0 ? identity_of_stat(st) : FileIdentity{};
}
#endif

}  // namespace

FileIdentity identity_of_input(const std::string& path) {
  return path == "-" ? identity_of_stream(0) : identity_of_path(path);
}

FileIdentity identity_of_output(const std::string& path) {
  return path == "-" ? identity_of_stream(1) : identity_of_path(path);
}

std::string output_clash(const std::string& input, const std::string& output,
                         const std::string& recon) {
  const FileIdentity in = identity_of_input(input), out = identity_of_output(output);
  const FileIdentity rec = recon.empty() ? FileIdentity{} : identity_of_output(recon);
  const auto shown = [](const std::string& path, const char* standard) {
    return path == "-" ? std::string(standard) : "'" + path + "'";
  };
  const std::string i = input == "-" ? "the standard input" : "the input '" + input + "'";
  const std::string o = shown(output, "the standard output"),
                    r = "--recon " + shown(recon, "the standard output");
  if (same_file(in, out)) return o + " is the same file as " + i + ": refusing to overwrite it";
  if (same_file(in, rec)) return r + " is the same file as " + i + ": refusing to overwrite it";
  // Compared by name, because a terminal or a pipe has no known identity and same_file would miss
  // it.
  if (output == "-" && recon == "-")
    return "--recon and the stream cannot both go to the standard output";
  if (same_file(out, rec)) return r + " is the same file as the output: refusing to write both";
  return std::string();
}

}  // namespace tool

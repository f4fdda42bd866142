// The Windows side of the platform layer, run under wine: the processor
// count the Linux side sees, and the dialog module taken from the library's
// own directory, never from the current one.
// Labels of every test here: profile
#ifdef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "foundation_printers.h"
#include "platform/cpu.h"
#include "tarnenc/tarnenc.h"
#include "test_system.h"

namespace {

namespace fs = std::filesystem;

// The processors this process may run on are those the Linux side counts for
// itself (nproc): scripts/test.sh passes its count; the build's count stands in.
TEST(Win32Platform, ProcessorCountIsTheLinuxSides) {
  const char* linux_count = std::getenv("TARNENC_LINUX_PROCESSORS");
  const int expected = linux_count != nullptr ? std::atoi(linux_count) : TARNENC_HOST_PROCESSORS;
  EXPECT_EQ(tarnenc::count_processors(1), expected);
  EXPECT_EQ(tarnenc::count_processors(2), expected);
  EXPECT_GE(tarnenc::count_processors(0), expected);
}

// A fresh folder holding a copy of tarnenc.dll.
class LibraryCopy {
 public:
  LibraryCopy() {
    std::random_device seed;
    dir_ = fs::temp_directory_path() / ("tarnenc_dll_" + std::to_string(seed()));
    fs::create_directories(dir_);
    fs::copy_file(test_system::native_path(TARNENC_SHARED_LIBRARY), dir_ / "tarnenc.dll");
  }
  ~LibraryCopy() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Creates and frees an instance through the DLL at path; true when the dialog
// changed the caller's record.
bool dialog_shown_through(const fs::path& dll) {
  void* lib = test_system::load_module(dll.string());
  EXPECT_NE(lib, nullptr) << test_system::module_error();
  if (lib == nullptr) return false;
  auto defaults = reinterpret_cast<decltype(&tarnEncDefaults)>(
      test_system::module_symbol(lib, "tarnEncDefaults"));
  auto create =
      reinterpret_cast<decltype(&tarnEncNew)>(test_system::module_symbol(lib, "tarnEncNew"));
  auto done =
      reinterpret_cast<decltype(&tarnEncDone)>(test_system::module_symbol(lib, "tarnEncDone"));
  auto release =
      reinterpret_cast<decltype(&tarnEncFree)>(test_system::module_symbol(lib, "tarnEncFree"));
  mpeg_v_settings s, before;
  defaults(&s, TARNENC_PRESET_DVD, 1);
  before = s;
  EncoderContext* ctx = create(nullptr, &s, 0, 0, 0, 0);
  EXPECT_NE(ctx, nullptr);
  if (ctx != nullptr) {
    done(ctx, 0);
    release(ctx);
  }
  test_system::unload_module(lib);
  return std::memcmp(&s, &before, sizeof s) != 0;
}

TEST(Win32Platform, DialogModuleComesFromTheLibrarysDirectoryOnly) {
  tarnenc_test::ScopedProfile profile("[TARNENC]\nDisplaySettings=1\n");
  LibraryCopy copy;
  const fs::path module = test_system::native_path(TARNENC_DIALOG_MODULE);
  // The current directory holds a dialog module: a search there would find it.
  std::error_code ec;
  const fs::path previous = fs::current_path();
  fs::current_path(module.parent_path(), ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(fs::exists("kqtarn_pnl.dll"));
  EXPECT_FALSE(dialog_shown_through(copy.dir() / "tarnenc.dll"));
  // Beside the library it is loaded.
  fs::copy_file(module, copy.dir() / "kqtarn_pnl.dll");
  EXPECT_TRUE(dialog_shown_through(copy.dir() / "tarnenc.dll"));
  fs::current_path(previous, ec);
}

}  // namespace
#endif

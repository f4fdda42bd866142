#include "suite_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "hosts/host_streams.h"

namespace suitestreams {
namespace {

// Streams open and close on any thread; the lock guards the rest. Built on
// first use: the program's start-up may call in before this file's statics.
struct KeptStreams {
  std::mutex lock;
  std::string dir;
  std::map<std::string, unsigned> opened;  // streams opened so far, by test
};

KeptStreams& kept() {
  static KeptStreams k;
  return k;
}

std::string file_safe(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

// The running test's suite and name; streams opened outside a test (a suite's
// or the program's set-up) count under the suite or the program.
void running_test(std::string* suite, std::string* test) {
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  if (const testing::TestInfo* info = unit->current_test_info()) {
    *suite = info->test_suite_name();
    *test = info->name();
  } else if (const testing::TestSuite* s = unit->current_test_suite()) {
    *suite = s->name();
    *test = "SuiteSetUp";
  } else {
    *suite = "Program";
    *test = "SetUp";
  }
}

void on_open(tarnhost::MemoryStream* s) {
  std::string suite, test;
  running_test(&suite, &test);
  KeptStreams& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  if (k.dir.empty()) return;
  const unsigned n = ++k.opened[suite + '\n' + test];
  s->observer_name = k.dir + '/' + stream_file_name(suite, test, n);
}

void on_close(const tarnhost::MemoryStream* s) {
  if (s->observer_name.empty()) return;
  if (!tarnhost::write_file(s->observer_name.c_str(), s->bytes))
    std::fprintf(stderr, "%s: cannot write %s\n", kStreamsVariable, s->observer_name.c_str());
}

const tarnhost::MemoryStreamObserver kObserver = {on_open, on_close};

}  // namespace

std::string stream_file_name(const std::string& suite, const std::string& test, unsigned n) {
  return file_safe(suite) + '.' + file_safe(test) + '.' + std::to_string(n) + ".mpv";
}

std::string keep_streams_in(const char* dir) {
  KeptStreams& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  std::string before = k.dir;
  k.dir = dir ? dir : "";
  if (!k.dir.empty()) {
    std::error_code ec;  // programs run in parallel may race to make it: harmless
    std::filesystem::create_directories(k.dir, ec);
  }
  tarnhost::set_memory_stream_observer(k.dir.empty() ? nullptr : &kObserver);
  return before;
}

void keep_streams_from_environment() {
  const char* dir = std::getenv(kStreamsVariable);
  if (dir && *dir) keep_streams_in(dir);
}

}  // namespace suitestreams

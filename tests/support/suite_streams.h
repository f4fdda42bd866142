// Keeps every elementary stream the test suite makes: with
// TARNENC_TEST_STREAMS=<dir> in the environment, each test program writes
// each reference memory stream (tools/hosts/host_streams.h) to <dir> as it is
// freed, so that two builds' suite streams can be compared file by file
// (scripts/suite_streams.sh). A stream's file is named by the test that opened
// it and its place among that test's streams:
//     <suite>.<test>.<n>.mpv   (n from 1, in the order the test opened them)
// with every character but letters, digits, '-' and '_' of the names made '_'
// (parameterised names hold '/'). Unset, nothing is installed.
#pragma once

#include <string>

namespace suitestreams {

// The environment variable naming the directory.
inline constexpr const char* kStreamsVariable = "TARNENC_TEST_STREAMS";

// Starts keeping streams in dir (made when missing); null or "" stops.
// Answers the directory used before ("" for none).
std::string keep_streams_in(const char* dir);

// The file name (without directory) of the n-th stream of a test.
std::string stream_file_name(const std::string& suite, const std::string& test, unsigned n);

// keep_streams_in(getenv(kStreamsVariable)) when the variable is set and not empty.
void keep_streams_from_environment();

}  // namespace suitestreams

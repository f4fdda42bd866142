// Linked into every test program (not through the support library, which
// would leave it out: nothing calls it): reads TARNENC_TEST_STREAMS before
// main runs.
#include "suite_streams.h"

namespace {

const bool kKeepsStreams = (suitestreams::keep_streams_from_environment(), true);

}  // namespace

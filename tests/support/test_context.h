// A context for tests that drive one stage without tarnEncNew: zeroed as
// tarnEncNew leaves it, with the records the stages keep by pointer and the
// C runtime's allocator in the host services.
#pragma once

#include <memory>

struct EncoderContext;

namespace tarnenc_test {

::EncoderContext* new_test_context();  // aborts when memory runs out
void free_test_context(::EncoderContext* ctx);

struct TestContextDeleter {
  void operator()(::EncoderContext* ctx) const { free_test_context(ctx); }
};
using TestContextPtr = std::unique_ptr<::EncoderContext, TestContextDeleter>;
inline TestContextPtr make_test_context() { return TestContextPtr(new_test_context()); }

}  // namespace tarnenc_test

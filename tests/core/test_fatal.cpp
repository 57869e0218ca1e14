#include "core/fatal.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Text of a warning may come from the inputs: no control byte of it may
// reach the terminal as it is.
TEST(Warning, WritesControlBytesEscaped) {
  testing::internal::CaptureStderr();
  warning("name \x1b]0;title\x07 tab\tdel\x7f caf\xc3\xa9");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"name \\x1b]0;title\\x07 tab\\x09del\\x7f caf\xc3\xa9\" \n");
}

}  // namespace
}  // namespace vesk

#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::test_support {

// The whole description of the Error that `action` throws, for tests that
// assert a message whole: EXPECT_EQ(ErrorOf([&] { Parse("x"); }), "...").
// When the action throws nothing, `none` ("(no error)" unless told, "" for
// helpers whose callers check that something opens). Any other exception
// goes on to the test.
std::string ErrorOf(const std::function<void()>& action, std::string_view none = "(no error)");

}  // namespace quorvel::test_support

/*
 * Checks the Result template with int and void as value types and std::string as the error type.
 * The first test builds a success and a failure of both kinds and reads back the side each one
 * holds. The second walks a table of calls that read the side not held, and expects the process to
 * die with the message that belongs to the call.
 */
#include "zavren/contracts/result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace zavren {
namespace {

using IntResult = Result<int, std::string>;
using VoidResult = Result<void, std::string>;

TEST(Result, HoldsOneSide) {
  IntResult value = 7;
  ASSERT_TRUE(value);
  EXPECT_EQ(value.value(), 7);
  EXPECT_EQ(value.value_or(3), 7);

  IntResult error = Err(std::string("disk full"));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), "disk full");
  // The fallback is used only on the error side: the same argument 3 lost to the held 7 above.
  EXPECT_EQ(error.value_or(3), 3);

  VoidResult done = ok<std::string>();
  EXPECT_TRUE(done);
  done.value();
  VoidResult failed = Err(std::string("no space"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(std::move(failed).error(), "no space");
}

// Reading the side a Result does not hold stops the process with a message naming the call, in
// every build type: never a read of the other side's storage.
TEST(ResultDeathTest, ReadingTheWrongSideAborts) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // EXPECT_DEATH takes a regular expression, so the parentheses are escaped; bare ones would be
  // read as a group and the literal "()" of the message would not match.
  const char* kValueOfError = "Result::value\\(\\) called on a Result that holds an error";
  const char* kErrorOfValue = "Result::error\\(\\) called on a Result that holds a value";
  const Case cases[] = {
      {"value() of an error",
       [] {
         IntResult r = Err(std::string("x"));
         (void)r.value();
       },
       kValueOfError},
      {"const value() of an error",
       [] {
         const IntResult r = Err(std::string("x"));
         (void)r.value();
       },
       kValueOfError},
      {"moved value() of an error",
       [] {
         IntResult r = Err(std::string("x"));
         (void)std::move(r).value();
       },
       kValueOfError},
      {"operator* of an error",
       [] {
         IntResult r = Err(std::string("x"));
         (void)*r;
       },
       kValueOfError},
      {"error() of a value",
       [] {
         IntResult r = 1;
         (void)r.error();
       },
       kErrorOfValue},
      {"moved error() of a value",
       [] {
         IntResult r = 1;
         (void)std::move(r).error();
       },
       kErrorOfValue},
      {"void value() of an error",
       [] {
         VoidResult r = Err(std::string("x"));
         r.value();
       },
       kValueOfError},
      {"void error() of a success",
       [] {
         // A default-constructed void Result is a success, which makes error() the wrong side
         // here.
         VoidResult r;
         (void)r.error();
       },
       kErrorOfValue},
  };
  for (const Case& c : cases) {
    // The call runs in a child process, so an abort ends only that child and the loop goes on to
    // the next case.
    EXPECT_DEATH(c.call(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace zavren

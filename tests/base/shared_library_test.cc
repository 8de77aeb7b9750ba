/*
 * Opens the system maths library and a library that does not exist, and checks the whole path from
 * opening to calling a bound function as well as the error texts of a failed open and a failed
 * bind.
 */
#include "base/shared_library.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(SharedLibraryTest, BindsAFunctionThatCallsIntoTheLibrary) {
  auto library = SharedLibrary::Open("libm.so.6");
  ASSERT_TRUE(library.has_value()) << library.error().text();
  double (*square_root)(double) = nullptr;
  ASSERT_TRUE(library->Bind(square_root, "sqrt").has_value());
  ASSERT_NE(square_root, nullptr);
  // 2.25 and its root 1.5 are exact in binary, so plain equality is enough.
  EXPECT_EQ(square_root(2.25), 1.5);
}

TEST(SharedLibraryTest, FailuresNameWhatIsMissing) {
  auto absent = SharedLibrary::Open("libtalvex-absent.so.7");
  ASSERT_FALSE(absent.has_value());
  EXPECT_NE(absent.error().text().find("libtalvex-absent.so.7"), std::string::npos)
      << absent.error().text();
  EXPECT_NE(absent.error().text().find("cannot open shared object file"), std::string::npos)
      << absent.error().text();

  auto library = SharedLibrary::Open("libm.so.6");
  ASSERT_TRUE(library.has_value()) << library.error().text();
  double (*slot)(double) = nullptr;
  auto unbound = library->Bind(slot, "talvex_no_such_function");
  ASSERT_FALSE(unbound.has_value());
  EXPECT_NE(unbound.error().text().find("libm.so.6 lacks talvex_no_such_function"),
            std::string::npos)
      << unbound.error().text();
  // A failed bind leaves the caller's pointer as it was, still null.
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace talvex

// Does not compile: each chain below ends in a Result that is dropped. The build's test
// "result_dropped_chain_test" compiles this file and passes when the compiler refuses it for that
// reason.
#include "base/result.h"

namespace talvex {

struct OtherError {};

Result<long> Parse();

void DropsChains() {
  Parse().and_then([](long value) -> Result<double> { return static_cast<double>(value); });
  Parse().map_error([](const Error&) { return OtherError{}; });
}

}  // namespace talvex

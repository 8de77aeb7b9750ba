// Does not compile: each call below drops a Result. The build's test "result_dropped_test"
// compiles this file and passes when the compiler refuses it for that reason.
#include "base/result.h"

namespace talvex {

struct OtherError {};

Result<void> Save();
Result<int, OtherError> Count();

void DropsBoth() {
  Save();
  Count();
}

}  // namespace talvex

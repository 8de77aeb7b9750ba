// Does not compile: a Result<bool> has no test of its own, so `if (Step())` (which would read
// "the step succeeded", not "the step found a row") is refused. The build's test
// "result_bool_test" compiles this file and passes when the compiler refuses it for that reason.
#include "base/result.h"

namespace talvex {

Result<bool> Step();

bool FoundRow() {
  if (Step()) return true;
  return false;
}

}  // namespace talvex

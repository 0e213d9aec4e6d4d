// How work is spread over threads: the face detector splits one photo into pieces and hands
// them to a runner, which is the detector's own interface.
#pragma once

#include "haar/detector.h"

namespace scoring {

// Runs task(0) .. task(count - 1), each exactly once, possibly concurrently, and returns when
// all are done.
using TaskRunner = haar::TaskRunner;

} // namespace scoring

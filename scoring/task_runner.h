// How work is spread over threads: the face detector splits one photo into pieces and hands
// them to a runner.
#pragma once

#include <functional>

namespace scoring {

// Runs task(0) .. task(count - 1), each exactly once, possibly concurrently, and returns when
// all are done.
class TaskRunner
{
public:
    virtual ~TaskRunner() = default;
    virtual void run(int count, const std::function<void(int)>& task) = 0;
};

} // namespace scoring

// Charging and releasing tensor memory against a cap.
#include "nn/memory_meter.h"

namespace nn {

namespace {

std::shared_ptr<MemoryMeter>& current_meter()
{
    thread_local std::shared_ptr<MemoryMeter> meter;
    return meter;
}

} // namespace

bool MemoryMeter::charge(uint64_t bytes)
{
    uint64_t used = in_use_.load();
    for (;;) {
        // Subtracting from the cap keeps the sum from wrapping: with a cap of 100 and 70 in use,
        // 30 passes (70 > 70 is false) and 31 is refused (70 > 69).
        if (bytes > cap_ || used > cap_ - bytes) {
            uint64_t none = 0;
            // Succeeds only while no refusal is recorded, so later refusals leave the first one in
            // place until clear_refusal().
            if (refused_bytes_.compare_exchange_strong(none, bytes))
                in_use_at_refusal_.store(used);
            none = 0;
            const uint64_t need = bytes > UINT64_MAX - used ? UINT64_MAX : used + bytes;
            first_need_.compare_exchange_strong(none, need);
            return false;
        }
        // A failed exchange reloads `used`, so the cap test runs again on the current total.
        if (in_use_.compare_exchange_weak(used, used + bytes))
            break;
    }
    const uint64_t now = used + bytes;
    uint64_t peak = peak_.load();
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
    return true;
}

void MemoryMeter::release(uint64_t bytes)
{
    in_use_.fetch_sub(bytes);
}

const std::shared_ptr<MemoryMeter>& MemoryMeter::current()
{
    return current_meter();
}

// The outer meter is parked in previous_ and put back by the destructor, so nested scopes must end
// in reverse order on the thread that opened them.
MemoryMeter::Scope::Scope(std::shared_ptr<MemoryMeter> meter) : previous_(std::move(current_meter()))
{
    current_meter() = std::move(meter);
}

MemoryMeter::Scope::~Scope()
{
    current_meter() = std::move(previous_);
}

} // namespace nn

// The tensor memory of one extractor, counted as it is allocated and released, with a cap.
//
// A model's shapes come from its file: an Interp to 16000 x 16000 or a chain of widening layers
// can ask for gigabytes per run. While a meter is current on a thread, every tensor allocated on
// that thread is charged to it, and an allocation that would take the live total past the cap is
// refused before any memory is taken (the tensor stays empty, so the layer fails cleanly). The
// charge is released when the tensor's buffer goes, on whatever thread that happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace nn {

class MemoryMeter
{
public:
    explicit MemoryMeter(uint64_t cap_bytes) : cap_(cap_bytes) {}

    // Charges `bytes`, or refuses (charging nothing) when the live total would pass the cap.
    bool charge(uint64_t bytes);
    void release(uint64_t bytes);

    uint64_t cap() const { return cap_; }
    uint64_t in_use() const { return in_use_.load(); }
    uint64_t peak() const { return peak_.load(); }
    // The first refused request not yet cleared, and what was in use then; refused_bytes() is 0
    // when there is none.
    uint64_t refused_bytes() const { return refused_bytes_.load(); }
    uint64_t in_use_at_refusal() const { return in_use_at_refusal_.load(); }
    void clear_refusal() { refused_bytes_.store(0); }
    // In use plus asked at the first refusal ever (kept by clear_refusal); 0 when none.
    uint64_t need_at_first_refusal() const { return first_need_.load(); }

    // The meter charged by allocations on the calling thread, or null.
    static const std::shared_ptr<MemoryMeter>& current();

    // Makes `meter` current on this thread until the scope ends (scopes nest).
    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<MemoryMeter> meter);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<MemoryMeter> previous_;
    };

private:
    const uint64_t cap_;
    std::atomic<uint64_t> in_use_{0};
    std::atomic<uint64_t> peak_{0};
    std::atomic<uint64_t> refused_bytes_{0};
    std::atomic<uint64_t> in_use_at_refusal_{0};
    std::atomic<uint64_t> first_need_{0};
};

} // namespace nn

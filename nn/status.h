// The runtime's error value: every load, parse and run step returns one.
#pragma once

#include <string>
#include <utility>

namespace nn {

class Status
{
public:
    Status() = default;

    static Status ok() { return Status(); }
    static Status error(std::string message) { return Status(std::move(message), false); }

    bool is_ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& message() const { return message_; }

    // Prefixes context ("layer conv_3 (Convolution): ") to an error; ok stays ok.
    Status with_context(const std::string& context) const
    {
        return ok_ ? *this : Status(context + ": " + message_, false);
    }

private:
    Status(std::string message, bool ok) : ok_(ok), message_(std::move(message)) {}

    bool ok_ = true;
    std::string message_;
};

} // namespace nn

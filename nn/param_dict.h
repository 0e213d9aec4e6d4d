// The key=value parameters of one layer line.
//
// Values keep their raw 32-bit pattern together with the type they were written in; a
// getter of the other type reinterprets the bits, exactly as the format does (a layer that
// reads "2=1" as a float gets 1.4e-45). Keys are 0..31.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nn {

class ParamDict
{
public:
    static constexpr int max_keys = 32;

    enum class Kind
    {
        None,
        Int,
        Float,
        IntArray,
        FloatArray,
        String
    };

    struct Value
    {
        Kind kind = Kind::None;
        uint32_t bits = 0;                // scalar
        std::vector<uint32_t> array;      // array elements, raw bits
        std::vector<bool> array_is_float; // per element (old-form arrays decide per element)
        std::string text;                 // string
    };

    bool has(int key) const;
    Kind kind(int key) const;

    int get(int key, int default_value) const;
    float get(int key, float default_value) const;
    std::vector<int> get_ints(int key, const std::vector<int>& default_value = {}) const;
    std::vector<float> get_floats(int key, const std::vector<float>& default_value = {}) const;
    std::string get_string(int key, const std::string& default_value = {}) const;

    // Used by the parser; a repeated key replaces the earlier value.
    void set_int(int key, int32_t value);
    void set_float(int key, float value);
    void set_array(int key, std::vector<uint32_t> bits, std::vector<bool> is_float, Kind kind);
    void set_string(int key, std::string text);

    const Value& value(int key) const { return values_[key]; }

private:
    std::array<Value, max_keys> values_;
};

} // namespace nn

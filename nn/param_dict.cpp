// Parameter storage: raw bits plus the kind they were written in, reinterpreted on read.
#include "nn/param_dict.h"

#include <cstring>

namespace nn {

namespace {

// memcpy copies the bit pattern without converting the number, and without the aliasing violation
// a pointer cast would be: 0x3F800000 gives 1065353216 here and 1.0 in bits_as_float.
int32_t bits_as_int(uint32_t bits)
{
    int32_t v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

float bits_as_float(uint32_t bits)
{
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

uint32_t int_bits(int32_t v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint32_t float_bits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Guards the lookups and setters below, since operator[] of std::array checks nothing: an
// out-of-range key reads as absent, and writing it does nothing.
bool valid_key(int key)
{
    return key >= 0 && key < ParamDict::max_keys;
}

// Int and Float count alike, so a getter of either type accepts both and reinterprets the bits.
bool is_scalar(ParamDict::Kind kind)
{
    return kind == ParamDict::Kind::Int || kind == ParamDict::Kind::Float;
}

bool is_array(ParamDict::Kind kind)
{
    return kind == ParamDict::Kind::IntArray || kind == ParamDict::Kind::FloatArray;
}

} // namespace

bool ParamDict::has(int key) const
{
    return valid_key(key) && values_[key].kind != Kind::None;
}

ParamDict::Kind ParamDict::kind(int key) const
{
    return valid_key(key) ? values_[key].kind : Kind::None;
}

int ParamDict::get(int key, int default_value) const
{
    if (!valid_key(key) || !is_scalar(values_[key].kind))
        return default_value;
    return bits_as_int(values_[key].bits);
}

float ParamDict::get(int key, float default_value) const
{
    if (!valid_key(key) || !is_scalar(values_[key].kind))
        return default_value;
    return bits_as_float(values_[key].bits);
}

// A scalar where an array is expected reads as an array of one value: more forgiving than
// the format's reference (which reads an empty array) and never a different result for
// files written by the converters, which always write arrays.
std::vector<int> ParamDict::get_ints(int key, const std::vector<int>& default_value) const
{
    if (!valid_key(key))
        return default_value;
    const Value& v = values_[key];
    if (is_scalar(v.kind))
        return {bits_as_int(v.bits)};
    // What is neither scalar nor array here is an absent key or a string. A stored array of zero
    // elements passes and comes back empty, not as the default.
    if (!is_array(v.kind))
        return default_value;
    std::vector<int> out;
    out.reserve(v.array.size());
    for (uint32_t bits : v.array)
        out.push_back(bits_as_int(bits));
    return out;
}

std::vector<float> ParamDict::get_floats(int key, const std::vector<float>& default_value) const
{
    if (!valid_key(key))
        return default_value;
    const Value& v = values_[key];
    if (is_scalar(v.kind))
        return {bits_as_float(v.bits)};
    if (!is_array(v.kind))
        return default_value;
    // Elements are reinterpreted whatever array_is_float says, so one written as 1 reads as
    // 1.4e-45.
    std::vector<float> out;
    out.reserve(v.array.size());
    for (uint32_t bits : v.array)
        out.push_back(bits_as_float(bits));
    return out;
}

std::string ParamDict::get_string(int key, const std::string& default_value) const
{
    if (!valid_key(key) || values_[key].kind != Kind::String)
        return default_value;
    return values_[key].text;
}

void ParamDict::set_int(int key, int32_t value)
{
    if (!valid_key(key))
        return;
    // Starting from a fresh Value drops the array or text that an earlier value of another kind
    // left under this key.
    values_[key] = Value();
    values_[key].kind = Kind::Int;
    values_[key].bits = int_bits(value);
}

void ParamDict::set_float(int key, float value)
{
    if (!valid_key(key))
        return;
    values_[key] = Value();
    values_[key].kind = Kind::Float;
    values_[key].bits = float_bits(value);
}

// The lengths are not compared and kind is stored as given, so the caller must pass one flag per
// element and an array kind, or the array getters will not return the elements.
void ParamDict::set_array(int key, std::vector<uint32_t> bits, std::vector<bool> is_float, Kind kind)
{
    if (!valid_key(key))
        return;
    values_[key] = Value();
    values_[key].kind = kind;
    values_[key].array = std::move(bits);
    values_[key].array_is_float = std::move(is_float);
}

void ParamDict::set_string(int key, std::string text)
{
    if (!valid_key(key))
        return;
    values_[key] = Value();
    values_[key].kind = Kind::String;
    values_[key].text = std::move(text);
}

} // namespace nn

// The structure file is built as text and the weights file as little-endian bytes.
#include "model_writer/model_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace model_writer {

namespace {

// Readers of the format parse at most 15 characters per value and lose precision beyond 9
// fraction digits, so a value outside those limits is not written in that form.
bool fits_value_grammar(const std::string& text)
{
    if (text.empty() || text.size() > 15) {
        return false;
    }
    const size_t point = text.find('.');
    if (point == std::string::npos) {
        // With no point there are no fraction digits to count, so an exponent alone marks the
        // token as a float, as in 1e+10.
        return text.find_first_of("eE") != std::string::npos;
    }
    const size_t exponent = text.find_first_of("eE", point);
    // Exponent characters are not fraction digits: 1.234567e-04 has its point at index 1 and its e
    // at index 8, which gives 6.
    const size_t fraction_end = exponent == std::string::npos ? text.size() : exponent;
    return fraction_end - point - 1 <= 9;
}

// With no precision given, std::to_chars yields the shortest digits that read back as the same
// float, whatever the locale.
std::string to_chars_text(float value, std::chars_format format)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format);
    if (result.ec != std::errc()) {
        return {};
    }
    std::string text(buffer, result.ptr);
    // An integer-looking token would be read as an int: make the float explicit.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace

LayerParam int_param(int key, int value)
{
    return {key, std::to_string(value)};
}

LayerParam float_param(int key, float value)
{
    return {key, format_float(value)};
}

LayerParam int_array_param(int key, const std::vector<int>& values)
{
    std::string text = std::to_string(values.size());
    for (int value : values) {
        text += "," + std::to_string(value);
    }
    return {key, text, true};
}

LayerParam float_array_param(int key, const std::vector<float>& values)
{
    std::string text = std::to_string(values.size());
    for (float value : values) {
        const std::string item = format_float(value);
        // An unwritable element must fail the layer, as an unwritable scalar does.
        if (item.empty()) {
            return {key, std::string(), true};
        }
        text += "," + item;
    }
    return {key, text, true};
}

// Falls back to scientific notation when the general form breaks a limit: 0.0001234567 has 10
// fraction digits, while 1.234567e-04 has 6 and passes. The fallback fits every finite float,
// since a sign, nine significant digits with their point and a two-digit exponent come to exactly
// 15 characters.
std::string format_float(float value)
{
    if (!std::isfinite(value)) {
        return {};
    }
    std::string text = to_chars_text(value, std::chars_format::general);
    if (!fits_value_grammar(text)) {
        text = to_chars_text(value, std::chars_format::scientific);
    }
    return fits_value_grammar(text) ? text : std::string();
}

// Keeps the earliest message, since one wiring mistake can set off others in later layers.
// Building goes on, and finish() reports the error.
void ModelBuilder::fail(const std::string& message)
{
    if (first_error_.empty()) {
        first_error_ = message;
    }
}

// Inputs are matched before outputs are registered, so a layer cannot read its own output, and an
// output that reuses an input's name counts as produced twice. After a violation the line is still
// stored, but finish() then hands nothing out.
void ModelBuilder::add_layer(const std::string& type, const std::string& name, const std::vector<std::string>& inputs,
                             const std::vector<std::string>& outputs, const std::vector<LayerParam>& params)
{
    const std::string where = "layer " + name + " (" + type + ")";
    std::string line = type + " " + name + " " + std::to_string(inputs.size()) + " " + std::to_string(outputs.size());
    for (const std::string& input : inputs) {
        auto blob = std::find_if(blobs_.begin(), blobs_.end(), [&](const BlobState& b) { return b.name == input; });
        if (blob == blobs_.end()) {
            fail(where + ": input blob " + input + " is not produced by an earlier layer");
        } else if (blob->consumed) {
            fail(where + ": input blob " + input + " already has a consumer; route it through a Split");
        } else {
            // A blob listed twice in one layer's inputs also fails, because the first mention has
            // already marked it.
            blob->consumed = true;
        }
        line += " " + input;
    }
    for (const std::string& output : outputs) {
        const bool exists =
            std::any_of(blobs_.begin(), blobs_.end(), [&](const BlobState& b) { return b.name == output; });
        if (exists) {
            fail(where + ": output blob " + output + " is produced twice");
        }
        blobs_.push_back({output, false});
        line += " " + output;
    }
    for (const LayerParam& param : params) {
        if (param.key < 0 || param.key > 31) {
            fail(where + ": parameter key " + std::to_string(param.key) + " is out of range 0..31");
        }
        if (param.value.empty()) {
            fail(where + ": parameter " + std::to_string(param.key) + " has no writable value");
        }
        // Array keys move to a negative range: key 10 holding 0 and 6 is written as
        // -23310=2,0.0,6.0.
        line += " " + std::to_string(param.array ? -(23300 + param.key) : param.key) + "=" + param.value;
    }
    layer_lines_.push_back(line);
}

// Shifting the bit pattern fixes the byte order whatever the host uses: 1.0f is 0x3f800000 and is
// stored as 00 00 80 3f.
void ModelBuilder::append_float(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int byte = 0; byte < 4; ++byte) {
        weights_.push_back(static_cast<char>((bits >> (8 * byte)) & 0xffu));
    }
}

void ModelBuilder::add_tagged_weights(const std::vector<float>& values)
{
    // Tag 0 (float32 storage) keeps every value exact; the model is tiny anyway.
    weights_.append(4, '\0');
    for (float value : values) {
        append_float(value);
    }
}

// Neither a length nor a name goes into the bytes, so arrays must be added in the order and with
// the element counts that the reader expects.
void ModelBuilder::add_raw_weights(const std::vector<float>& values)
{
    for (float value : values) {
        append_float(value);
    }
}

// Both strings are assigned only after the checks pass, so on an error the caller's contents stay
// as they were.
nn::Status ModelBuilder::finish(std::string& param_text, std::string& weights) const
{
    if (!first_error_.empty()) {
        return nn::Status::error(first_error_);
    }
    if (layer_lines_.empty()) {
        return nn::Status::error("the network has no layers");
    }
    // The second line holds the layer and blob counts. No name repeats in blobs_ at this point,
    // since a duplicate would have set first_error_.
    std::string text = "7767517\n" + std::to_string(layer_lines_.size()) + " " + std::to_string(blobs_.size()) + "\n";
    for (const std::string& line : layer_lines_) {
        text += line + "\n";
    }
    param_text = std::move(text);
    weights = weights_;
    return nn::Status::ok();
}

} // namespace model_writer

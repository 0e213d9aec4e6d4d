// The model-format writer: the value formatting and the wiring checks of ModelBuilder, and the
// weights' bytes as the runtime reads them.
#include "model_writer/model_builder.h"
#include "tests/model_writer/weight_bytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace model_writer;
using model_writer_test::read_float_le;

// Checks the text and the bytes that the model writer produces, without running a network. Number
// formatting is tested twice, with a table of exact tokens and with random bit patterns that must
// survive a round trip through text. The builder tests add layers or weights first and look at the
// result of finish, which is where a wiring fault comes out. The last test decodes the weight
// bytes one by one, so it does not depend on the machine's byte order.
struct FormatCase;
// Declared ahead of its definition because PrintTo, just below the struct, already calls it.
std::string format_case_name(const FormatCase& c);

// An empty text means that the value has no token, as for infinity and NaN.
struct FormatCase
{
    float value;
    const char* text;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << format_case_name(c);
}

// The table fixes exact spellings; the random test further down checks only limits and the round
// trip.
class FormatFloatTest : public testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatFloatTest, WritesShortestFloatToken)
{
    EXPECT_EQ(format_float(GetParam().value), GetParam().text);
}

// The expected token spelt with letters and underscores: "0.5" is 0_5, "-4.0" minus_4_0.
std::string format_case_name(const FormatCase& c)
{
    // NaN and infinity share the empty text, so they are named by value; otherwise both names
    // would be empty, which GoogleTest refuses.
    if (std::isnan(c.value)) {
        return "nan";
    }
    if (std::isinf(c.value)) {
        return c.value > 0 ? "infinity" : "minus_infinity";
    }
    std::string name;
    for (const char* ch = c.text; *ch; ++ch) {
        if (*ch == '-') {
            name += "minus_";
        } else if (*ch == '+') {
            // Both signs are spelt out, so 1e+20 becomes 1eplus_20 and 1e-06 becomes 1eminus_06. A
            // plain underscore would make exponents of opposite sign look alike.
            name += "plus_";
        } else {
            name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Values, FormatFloatTest,
                         testing::Values(FormatCase{0.5f, "0.5"}, FormatCase{100.0f, "100.0"}, FormatCase{0.0f, "0.0"},
                                         FormatCase{-4.0f, "-4.0"}, FormatCase{1e-6f, "1e-06"},
                                         FormatCase{1e20f, "1e+20"}, FormatCase{1.0f / 3.0f, "0.33333334"},
                                         FormatCase{std::numeric_limits<float>::infinity(), ""},
                                         FormatCase{std::numeric_limits<float>::quiet_NaN(), ""}),
                         [](const testing::TestParamInfo<FormatCase>& param_info) {
                             return format_case_name(param_info.param);
                         });

TEST(FormatFloat, EveryFiniteValueReadsBackExactlyWithinTheTokenLimits)
{
    // The fixed seed repeats the same values on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    int checked = 0;
    // Drawing bit patterns instead of numbers spreads the values over all exponents, with
    // subnormals and both signs. Patterns for infinity and NaN are passed over and do not count
    // towards the 20000.
    while (checked < 20000) {
        const uint32_t pattern = bits(random);
        float value = 0.0f;
        std::memcpy(&value, &pattern, sizeof(value));
        if (!std::isfinite(value)) {
            continue;
        }
        ++checked;
        const std::string text = format_float(value);
        ASSERT_FALSE(text.empty()) << value;
        // Nine significant digits are enough to tell any two floats apart, and with sign, point
        // and exponent that makes 15 characters, as in -1.17549435e-38.
        ASSERT_LE(text.size(), 15u) << text;
        // A token with neither a point nor an exponent would look like an integer, which is why
        // 100 is expected as 100.0.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        const size_t point = text.find('.');
        if (point != std::string::npos) {
            // The fraction ends at the exponent if there is one, else at the end of the text:
            // 0.33333334 has 10 characters with the point at index 1, which gives 8 digits.
            const size_t end = text.find('e') == std::string::npos ? text.size() : text.find('e');
            ASSERT_LE(end - point - 1, 9u) << text;
        }
        ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    }
}

// The build function receives a builder that already has an Input layer producing in0, so it adds
// just the layers that cause the fault.
struct WiringFault
{
    const char* name;
    void (*build)(ModelBuilder&);
    const char* message_part;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const WiringFault& c, std::ostream* os)
{
    *os << c.name;
}

class BuilderWiringFaultTest : public testing::TestWithParam<WiringFault>
{
};

TEST_P(BuilderWiringFaultTest, FinishReportsTheFirstFault)
{
    ModelBuilder model;
    model.add_layer("Input", "input", {}, {"in0"});
    // Nothing is checked while the layers are added; the fault has to be kept by the builder until
    // finish returns it.
    GetParam().build(model);
    std::string param, weights;
    const nn::Status status = model.finish(param, weights);
    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find(GetParam().message_part), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BuilderWiringFaultTest,
    testing::Values(
        WiringFault{"unknown_input", [](ModelBuilder& m) { m.add_layer("ReLU", "relu", {"nowhere"}, {"out0"}); },
                    "layer relu (ReLU): input blob nowhere is not produced"},
        WiringFault{"second_consumer_without_split",
                    [](ModelBuilder& m) {
                        // Layer a is a legal first reader of in0. The fault belongs to b, and the
                        // message must name b.
                        m.add_layer("ReLU", "a", {"in0"}, {"a"});
                        m.add_layer("ReLU", "b", {"in0"}, {"b"});
                    },
                    "layer b (ReLU): input blob in0 already has a consumer"},
        WiringFault{"output_produced_twice", [](ModelBuilder& m) { m.add_layer("ReLU", "relu", {"in0"}, {"in0"}); },
                    "output blob in0 is produced twice"},
        WiringFault{"key_out_of_range",
                    [](ModelBuilder& m) { m.add_layer("ReLU", "relu", {"in0"}, {"out0"}, {int_param(32, 1)}); },
                    "parameter key 32 is out of range"},
        WiringFault{"unwritable_float",
                    [](ModelBuilder& m) {
                        m.add_layer("ReLU", "relu", {"in0"}, {"out0"},
                                    {float_param(0, std::numeric_limits<float>::infinity())});
                    },
                    "parameter 0 has no writable value"}),
    [](const testing::TestParamInfo<WiringFault>& param_info) { return std::string(param_info.param.name); });

TEST(ModelBuilder, EmptyNetworkIsRefused)
{
    ModelBuilder model;
    std::string param, weights;
    EXPECT_FALSE(model.finish(param, weights));
}

TEST(ModelBuilder, TaggedWeightsCarryTheFloat32TagAndRawWeightsNone)
{
    ModelBuilder model;
    model.add_layer("Input", "input", {}, {"in0"});
    model.add_tagged_weights({1.0f, -2.5f});
    model.add_raw_weights({0.25f});
    std::string param, weights;
    ASSERT_TRUE(model.finish(param, weights));
    // The tagged block takes 4 bytes of tag and 2 x 4 of values, the raw block 4 more with no tag:
    // 16 in all, at offsets 0, 4, 8 and 12.
    ASSERT_EQ(weights.size(), 16u);
    EXPECT_EQ(weights.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(read_float_le(weights, 4), 1.0f);
    EXPECT_EQ(read_float_le(weights, 8), -2.5f);
    EXPECT_EQ(read_float_le(weights, 12), 0.25f);
    // The second line holds the layer count and the blob count. The weights leave no mark in the
    // structure text.
    EXPECT_EQ(param, "7767517\n1 1\nInput input 0 1 in0\n");
}

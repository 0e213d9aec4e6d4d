// The default model's files: the value formatting and wiring checks of the builder, the
// exact content of the two files, how they are written, and that the runtime loads them
// under the scoring contract.
#include "default_model/default_model.h"
#include "default_model/model_builder.h"
#include "nn/net.h"
#include "tests/default_model/temp_dir.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace default_model;

namespace {

// Builds the model in memory as the reference for the tests below. It uses EXPECT because
// GoogleTest's ASSERT macros return without a value and so do not compile in a function that
// returns one; after a failure the caller goes on with whatever was filled in.
ModelFiles default_files()
{
    ModelFiles files;
    const nn::Status status = make_default_model(files);
    EXPECT_TRUE(status) << status.message();
    return files;
}

// One layer line of the param text. Parameters after the blob names are not kept.
struct LayerLine
{
    std::string type;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// After the magic number and the two counts, each line reads: type, name, number of inputs, number
// of outputs, then the blob names in that order. "Input input 0 1 in0" gives a layer with no
// inputs and the single output in0.
std::vector<LayerLine> parse_layers(const std::string& param)
{
    std::istringstream in(param);
    // Read only to get past the header. The graph test compares the header text itself.
    int magic = 0, layer_count = 0, blob_count = 0;
    in >> magic >> layer_count >> blob_count;
    std::vector<LayerLine> layers;
    std::string line;
    // The reads with >> stop before the line break that follows the counts. This call takes that
    // rest of the line; without it the loop would start with an empty layer.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LayerLine layer;
        int n_in = 0, n_out = 0;
        fields >> layer.type >> layer.name >> n_in >> n_out;
        // The two counts decide how many names belong to each side, as the names themselves carry
        // no mark of being input or output.
        layer.inputs.resize(n_in);
        layer.outputs.resize(n_out);
        for (auto& blob : layer.inputs) {
            fields >> blob;
        }
        for (auto& blob : layer.outputs) {
            fields >> blob;
        }
        layers.push_back(layer);
    }
    return layers;
}

// Puts the value together byte by byte, lowest first, so the result does not depend on the byte
// order of the host. The caller must leave four bytes from offset on. Bytes 00 00 80 3F give
// 0x3F800000, which is 1.0.
float read_float_le(const std::string& bytes, size_t offset)
{
    uint32_t bits = 0;
    for (int byte = 0; byte < 4; ++byte) {
        // The cast comes first because char may be signed: a byte of 0x80 or more would otherwise
        // widen to a negative number and set the higher bits as well.
        bits |= uint32_t(static_cast<unsigned char>(bytes[offset + byte])) << (8 * byte);
    }
    float value = 0.0f;
    // Copying the bits avoids reading an integer through a float pointer, which the language does
    // not allow.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A float is exact in half precision when it has at most 11 significant bits and an exponent
// in the half range (normal numbers only; the weights are far from the subnormal range).
bool exact_in_half(float value)
{
    // Zero has no leading bit to measure, so it is answered before the split into mantissa and
    // exponent.
    if (value == 0.0f) {
        return true;
    }
    int exponent = 0;
    // frexp gives a mantissa of magnitude 0.5 up to but not including 1, so times 2^11 it is whole
    // exactly when 11 bits are enough. 3.0 is 0.75 * 2^2 and scales to 1536, which is exact; 0.1
    // is about 0.8 * 2^-3 and scales to about 1638.4, which is not.
    const double mantissa = std::frexp(double(value), &exponent);
    const double scaled = std::ldexp(mantissa, 11);
    // With a mantissa below 1 the exponent is one higher than in the usual 1.x notation: -13 to 16
    // here stands for leading bits from 2^-14 to 2^15, the normal half range.
    return scaled == std::floor(scaled) && exponent >= -13 && exponent <= 16;
}

} // namespace

// Declared ahead because PrintTo calls format_case_name before its definition, which needs the
// complete struct.
struct FormatCase;
std::string format_case_name(const FormatCase& c);

// A value and the token expected for it. An empty text means that the value has no token.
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
    // NaN and infinity are named from the value because their expected text is empty, which would
    // leave the tests without distinct names.
    if (std::isnan(c.value)) {
        return "nan";
    }
    if (std::isinf(c.value)) {
        return c.value > 0 ? "infinity" : "minus_infinity";
    }
    std::string name;
    for (const char* ch = c.text; *ch; ++ch) {
        // Signs are spelt out since a test name may hold only letters, digits and underscores, and
        // turning both into an underscore would hide which one it was. "1e-06" becomes 1eminus_06
        // and "1e+20" becomes 1eplus_20.
        if (*ch == '-') {
            name += "minus_";
        } else if (*ch == '+') {
            name += "plus_";
        } else {
            // isalnum is undefined for negative values other than EOF, hence the cast.
            name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
        }
    }
    return name;
}

// Whole numbers keep a ".0", exponents have at least two digits, one third needs eight digits to
// read back as the same float, and values that are not finite give an empty token.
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
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<uint32_t> bits;
    int checked = 0;
    while (checked < 20000) {
        // Random bits rather than random numbers spread the values over the whole exponent range,
        // with both signs and subnormal values included.
        const uint32_t pattern = bits(random);
        float value = 0.0f;
        std::memcpy(&value, &pattern, sizeof(value));
        // Patterns with all exponent bits set are infinity or NaN. They are skipped before the
        // count goes up, so 20000 finite values really are checked.
        if (!std::isfinite(value)) {
            continue;
        }
        ++checked;
        const std::string text = format_float(value);
        ASSERT_FALSE(text.empty()) << value;
        // Nine significant digits, a sign, a point and a two-digit exponent just fit:
        // -1.17549435e-38 has 15 characters.
        ASSERT_LE(text.size(), 15u) << text;
        // A token with neither a point nor an exponent would look like an integer.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        const size_t point = text.find('.');
        if (point != std::string::npos) {
            // The fraction ends at the exponent if there is one, otherwise at the end of the text.
            // In "0.33333334" the point is at 1 and the end at 10, so it has 10 - 1 - 1 = 8
            // digits.
            const size_t end = text.find('e') == std::string::npos ? text.size() : text.find('e');
            ASSERT_LE(end - point - 1, 9u) << text;
        }
        ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    }
}

// One way to wire a network wrongly, with a part of the message it must lead to.
struct WiringFault
{
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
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
    // Gives each case a valid start with the blob in0, so the only fault is the one its build
    // function adds.
    model.add_layer("Input", "input", {}, {"in0"});
    GetParam().build(model);
    std::string param, weights;
    // The faulty add_layer call itself reports nothing here; the fault comes out when the network
    // is finished.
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
                        // This reader of in0 is allowed. The next layer is the second reader, and
                        // the message must name b, not a.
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
                        // Infinity has no token, as the format cases above show, so the parameter
                        // cannot be written.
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
    // Layout of the result: 4 bytes of tag, two floats, then one float without a tag, so 4 + 8 + 4
    // = 16 bytes with the values at offsets 4, 8 and 12.
    model.add_tagged_weights({1.0f, -2.5f});
    model.add_raw_weights({0.25f});
    std::string param, weights;
    ASSERT_TRUE(model.finish(param, weights));
    ASSERT_EQ(weights.size(), 16u);
    EXPECT_EQ(weights.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(read_float_le(weights, 4), 1.0f);
    EXPECT_EQ(read_float_le(weights, 8), -2.5f);
    EXPECT_EQ(read_float_le(weights, 12), 0.25f);
    // The line after the magic number counts layers and blobs, here one of each. Adding weights
    // leaves the param text as it is.
    EXPECT_EQ(param, "7767517\n1 1\nInput input 0 1 in0\n");
}

TEST(DefaultModelFiles, GraphUsesOnlyStandardTypesAndEveryBlobOnce)
{
    const ModelFiles files = default_files();
    // rfind with position 0 tries the match at the start only, so this is a test for the prefix:
    // 30 layers and 34 blobs.
    ASSERT_EQ(files.param.rfind("7767517\n30 34\n", 0), 0u) << files.param.substr(0, 40);
    const std::set<std::string> standard = {"Input",    "Split", "Convolution", "UnaryOp",      "Pooling",
                                            "BinaryOp", "Clip",  "Concat",      "InnerProduct", "Sigmoid"};
    std::set<std::string> produced, consumed;
    for (const LayerLine& layer : parse_layers(files.param)) {
        EXPECT_TRUE(standard.count(layer.type)) << layer.type;
        for (const auto& blob : layer.inputs) {
            // Layers are visited in file order, so this also proves that each one comes after the
            // layers it reads from.
            EXPECT_TRUE(produced.count(blob)) << layer.name << " reads " << blob << " before it exists";
            // insert reports false for a name already in the set, which means that a second layer
            // reads the blob without a Split between them.
            EXPECT_TRUE(consumed.insert(blob).second) << blob << " has two consumers";
        }
        for (const auto& blob : layer.outputs) {
            EXPECT_TRUE(produced.insert(blob).second) << blob;
        }
    }
    // What is produced but never read is an output of the network, and there must be exactly one.
    std::set<std::string> outputs;
    for (const auto& blob : produced) {
        if (!consumed.count(blob)) {
            outputs.insert(blob);
        }
    }
    EXPECT_EQ(outputs, std::set<std::string>{"out0"});
    EXPECT_EQ(produced.size(), 34u);
}

TEST(DefaultModelFiles, WeightsHoldTheConstantsExactly)
{
    const ModelFiles files = default_files();
    // luminance T(3) R(1), laplacian T(9), clip ramps T(18) R(6), logit T(9) R(1)
    ASSERT_EQ(files.weights.size(), size_t((1 + 3 + 1) + (1 + 9) + (1 + 18 + 6) + (1 + 9 + 1)) * 4);
    // Both helpers below read at this position and move it on by four bytes, so the order of the
    // calls is the layout of the file. The sections hold 5, 10, 25 and 11 words, 51 in all, or 204
    // bytes.
    size_t offset = 0;
    auto tag = [&] {
        EXPECT_EQ(files.weights.substr(offset, 4), std::string(4, '\0')) << "tag at " << offset;
        offset += 4;
    };
    auto next = [&] {
        const float value = read_float_le(files.weights, offset);
        offset += 4;
        return value;
    };
    tag();
    double luma_bias = 0.0;
    for (int c = 0; c < 3; ++c) {
        // The layer undoes the normalisation and weighs the channels in one step: w * (x *
        // deviation + mean) is (w * deviation) * x plus w * mean. The second parts do not depend
        // on x and add up to the bias.
        EXPECT_EQ(next(), float(luma_weight[c] * channel_deviation[c]));
        luma_bias += luma_weight[c] * channel_mean[c];
    }
    EXPECT_EQ(next(), float(luma_bias));
    tag();
    // The entries sum to zero, so an area of even brightness gives no response.
    const float laplacian[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
    for (float k : laplacian) {
        EXPECT_EQ(next(), k);
    }
    tag();
    // Skips 18 weights and 6 biases, 24 floats.
    offset += 24 * 4; // the ramps, checked through their effect in the score tests
    tag();
    // The order is that of the nine inputs to the last weighted sum: focus, contrast, exposure,
    // three for shadows, three for highlights.
    const float combination[9] = {focus_weight,  contrast_weight,  exposure_weight,  shadow_weight,   shadow_weight,
                                  shadow_weight, highlight_weight, highlight_weight, highlight_weight};
    for (float w : combination) {
        const float stored = next();
        EXPECT_EQ(stored, w);
        // A runtime that stores weights in 16 bits then computes with the same numbers.
        EXPECT_TRUE(exact_in_half(stored)) << stored;
    }
    EXPECT_EQ(next(), logit_bias);
    // Nothing may follow the last value.
    EXPECT_EQ(offset, files.weights.size());
}

TEST(DefaultModelFiles, WriteCreatesTheFolderAndBothFiles)
{
    TempDir temp;
    // Neither of the two levels exists yet, so the writer has to create both.
    const fs::path dir = temp.path() / "nested" / "models";
    const nn::Status status = write_default_model(dir.string());
    ASSERT_TRUE(status) << status.message();
    const ModelFiles files = default_files();
    EXPECT_EQ(test_support::read_file(dir / param_file_name), files.param);
    EXPECT_EQ(test_support::read_file(dir / weights_file_name), files.weights);
    int entries = 0;
    // Counts whatever is in the folder, so a leftover under any name is noticed.
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2) << "no temporary file is left behind";
}

TEST(DefaultModelFiles, WriteReplacesAStaleModel)
{
    TempDir temp;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the model is written over it.
    std::ofstream(temp.path() / param_file_name) << "stale";
    std::ofstream(temp.path() / weights_file_name) << "stale";
    ASSERT_TRUE(write_default_model(temp.path().string()));
    EXPECT_EQ(test_support::read_file(temp.path() / param_file_name), default_files().param);
    EXPECT_EQ(test_support::read_file(temp.path() / weights_file_name), default_files().weights);
}

TEST(DefaultModelFiles, OutputPathThatIsAFileFailsWithItsName)
{
    TempDir temp;
    // A file stands where the folder should be, so the folder cannot be made.
    const fs::path blocker = temp.path() / "not_a_folder";
    std::ofstream(blocker) << "x";
    const nn::Status status = write_default_model(blocker.string());
    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find("not_a_folder"), std::string::npos) << status.message();
}

TEST(DefaultModelFiles, RuntimeLoadsThemUnderTheScoringContract)
{
    TempDir temp;
    ASSERT_TRUE(write_default_model(temp.path().string()));
    nn::Net net;
    nn::Status status = net.load_param((temp.path() / param_file_name).string());
    ASSERT_TRUE(status) << status.message();
    // The graph has to be loaded first, since it says which weights to read and how many.
    status = net.load_model((temp.path() / weights_file_name).string());
    ASSERT_TRUE(status) << status.message();
    EXPECT_EQ(net.input_names(), std::vector<std::string>{"in0"});
    EXPECT_EQ(net.output_names(), std::vector<std::string>{"out0"});
    // Equal sizes show that the runtime took the whole file and that no weights are left over.
    EXPECT_EQ(net.weight_bytes_read(), default_files().weights.size());

    nn::Mat in0(input_size, input_size, 3);
    // Zero is the mean colour after normalisation, so this is an even picture in that colour.
    in0.fill(0.0f);
    nn::Extractor extractor = net.create_extractor();
    ASSERT_TRUE(extractor.input("in0", in0));
    nn::Mat out0;
    status = extractor.extract("out0", out0);
    ASSERT_TRUE(status) << status.message();
    ASSERT_EQ(out0.total(), 1u);
    // The bounds are strict, so a score stuck at either end of the range fails; NaN fails too, as
    // it compares false with anything.
    EXPECT_GT(out0[0], 0.0f);
    EXPECT_LT(out0[0], 100.0f);
}

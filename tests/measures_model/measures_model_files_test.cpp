// The measures model's files: their exact content, how they are written, and that the runtime
// loads them under the scoring contract (the writer's own checks: tests/model_writer).
#include "measures_model/measures_model.h"
#include "model_writer/model_files.h"
#include "nn/net.h"
#include "tests/measures_model/temp_dir.h"
#include "tests/model_writer/weight_bytes.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace measures_model;
using model_writer::ModelFiles;
using model_writer::param_file_name;
using model_writer::weights_file_name;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. After a failure the caller still gets whatever was filled in.
ModelFiles measures_files()
{
    ModelFiles files;
    const nn::Status status = make_measures_model(files);
    EXPECT_TRUE(status) << status.message();
    return files;
}

struct LayerLine
{
    std::string type;
    std::string name;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// After the header, each line holds type, name, input count, output count, the input names and
// then the output names; anything further on the line is ignored. For example, "Split s 1 2 a b c"
// gives inputs {a} and outputs {b, c}.
std::vector<LayerLine> parse_layers(const std::string& param)
{
    std::istringstream in(param);
    int magic = 0, layer_count = 0, blob_count = 0;
    in >> magic >> layer_count >> blob_count;
    std::vector<LayerLine> layers;
    std::string line;
    // The `>>` reads stop before the newline that ends the counts. Without this call the loop
    // would take the rest of that line as an empty first layer.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LayerLine layer;
        int n_in = 0, n_out = 0;
        fields >> layer.type >> layer.name >> n_in >> n_out;
        // Sized from the counts first, so the two loops below read exactly that many names and
        // split inputs from outputs at the right place.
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

// A float is exact in half precision when it has at most 11 significant bits and an exponent
// in the half range (normal numbers only; the weights are far from the subnormal range).
bool exact_in_half(float value)
{
    if (value == 0.0f) {
        return true;
    }
    int exponent = 0;
    // frexp gives a magnitude in [0.5, 1), so scaling by 2^11 leaves a whole number only when 11
    // significant bits are enough: 1.5 is 0.75 * 2^1 and gives 1536, which passes, while 0.1 gives
    // about 1638.4 and fails.
    const double mantissa = std::frexp(double(value), &exponent);
    const double scaled = std::ldexp(mantissa, 11);
    // In frexp's convention the smallest normal half, 2^-14, has exponent -13 and the largest,
    // 65504, has exponent 16.
    return scaled == std::floor(scaled) && exponent >= -13 && exponent <= 16;
}

} // namespace

TEST(MeasuresModelFiles, GraphUsesOnlyStandardTypesAndEveryBlobOnce)
{
    const ModelFiles files = measures_files();
    // rfind with position 0 tries only the start of the text, so this is a prefix test. The
    // header's second number, 34, is the blob count checked again at the end.
    ASSERT_EQ(files.param.rfind("7767517\n30 34\n", 0), 0u) << files.param.substr(0, 40);
    const std::set<std::string> standard = {"Input",    "Split", "Convolution", "UnaryOp",      "Pooling",
                                            "BinaryOp", "Clip",  "Concat",      "InnerProduct", "Sigmoid"};
    // Layers are visited in file order, so a blob must be produced by an earlier line before it is
    // read. Since a blob may have one consumer only, a value needed twice has to pass through a
    // Split.
    std::set<std::string> produced, consumed;
    for (const LayerLine& layer : parse_layers(files.param)) {
        EXPECT_TRUE(standard.count(layer.type)) << layer.type;
        for (const auto& blob : layer.inputs) {
            EXPECT_TRUE(produced.count(blob)) << layer.name << " reads " << blob << " before it exists";
            EXPECT_TRUE(consumed.insert(blob).second) << blob << " has two consumers";
        }
        for (const auto& blob : layer.outputs) {
            EXPECT_TRUE(produced.insert(blob).second) << blob;
        }
    }
    // Whatever no layer consumes is an output of the network, so a forgotten connection would show
    // up here as an extra name.
    std::set<std::string> outputs;
    for (const auto& blob : produced) {
        if (!consumed.count(blob)) {
            outputs.insert(blob);
        }
    }
    EXPECT_EQ(outputs, std::set<std::string>{"out0"});
    EXPECT_EQ(produced.size(), 34u);
}

TEST(MeasuresModelFiles, WeightsHoldTheConstantsExactly)
{
    const ModelFiles files = measures_files();
    // luminance T(3) R(1), laplacian T(9), clip ramps T(18) R(6), logit T(9) R(1)
    ASSERT_EQ(files.weights.size(), size_t((1 + 3 + 1) + (1 + 9) + (1 + 18 + 6) + (1 + 9 + 1)) * 4);
    // Both lambdas below advance this offset, so their calls must follow the file's layout
    // exactly. The layout is 5 + 10 + 25 + 11 = 51 four-byte values, 204 bytes in all; T in the
    // sum above is the zero tag before a weight array, and biases have none.
    size_t offset = 0;
    auto tag = [&] {
        EXPECT_EQ(files.weights.substr(offset, 4), std::string(4, '\0')) << "tag at " << offset;
        offset += 4;
    };
    auto next = [&] {
        const float value = model_writer_test::read_float_le(files.weights, offset);
        offset += 4;
        return value;
    };
    tag();
    double luma_bias = 0.0;
    for (int c = 0; c < 3; ++c) {
        // The weights work on normalised input: w * (x * deviation + mean) equals (w * deviation)
        // * x + w * mean. The first part is stored per channel, and the second adds up over the
        // channels to the single bias.
        EXPECT_EQ(next(), float(luma_weight[c] * channel_deviation[c]));
        luma_bias += luma_weight[c] * channel_mean[c];
    }
    // Summed in double and rounded to float once, because the comparison is exact.
    EXPECT_EQ(next(), float(luma_bias));
    tag();
    // The kernel adds up to zero, so an evenly lit area gives no response.
    const float laplacian[9] = {0, 1, 0, 1, -4, 1, 0, 1, 0};
    for (float k : laplacian) {
        EXPECT_EQ(next(), k);
    }
    tag();
    offset += 24 * 4; // the ramps, checked through their effect in the score tests
    tag();
    // Stored order matters: one weight each for focus, contrast and exposure, then three for
    // shadows and three for highlights.
    const float combination[9] = {focus_weight,  contrast_weight,  exposure_weight,  shadow_weight,   shadow_weight,
                                  shadow_weight, highlight_weight, highlight_weight, highlight_weight};
    for (float w : combination) {
        const float stored = next();
        EXPECT_EQ(stored, w);
        // Rounding these weights to half precision would therefore not change them.
        EXPECT_TRUE(exact_in_half(stored)) << stored;
    }
    EXPECT_EQ(next(), logit_bias);
    EXPECT_EQ(offset, files.weights.size());
}

TEST(MeasuresModelFiles, WriteCreatesTheFolderAndBothFiles)
{
    TempDir temp;
    // Neither level exists yet, so the writer has to create parent folders too.
    const fs::path dir = temp.path() / "nested" / "models";
    const nn::Status status = write_measures_model(dir.string());
    ASSERT_TRUE(status) << status.message();
    const ModelFiles files = measures_files();
    EXPECT_EQ(test_support::read_file(dir / param_file_name), files.param);
    EXPECT_EQ(test_support::read_file(dir / weights_file_name), files.weights);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 2) << "no temporary file is left behind";
}

TEST(MeasuresModelFiles, WriteReplacesAStaleModel)
{
    TempDir temp;
    // Both files exist beforehand, so a writer that kept or appended to old content would fail the
    // comparisons.
    std::ofstream(temp.path() / param_file_name) << "stale";
    std::ofstream(temp.path() / weights_file_name) << "stale";
    ASSERT_TRUE(write_measures_model(temp.path().string()));
    EXPECT_EQ(test_support::read_file(temp.path() / param_file_name), measures_files().param);
    EXPECT_EQ(test_support::read_file(temp.path() / weights_file_name), measures_files().weights);
}

TEST(MeasuresModelFiles, OutputPathThatIsAFileFailsWithItsName)
{
    TempDir temp;
    const fs::path blocker = temp.path() / "not_a_folder";
    std::ofstream(blocker) << "x";
    const nn::Status status = write_measures_model(blocker.string());
    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find("not_a_folder"), std::string::npos) << status.message();
}

TEST(MeasuresModelFiles, RuntimeLoadsThemUnderTheScoringContract)
{
    TempDir temp;
    ASSERT_TRUE(write_measures_model(temp.path().string()));
    nn::Net net;
    nn::Status status = net.load_param((temp.path() / param_file_name).string());
    ASSERT_TRUE(status) << status.message();
    status = net.load_model((temp.path() / weights_file_name).string());
    ASSERT_TRUE(status) << status.message();
    EXPECT_EQ(net.input_names(), std::vector<std::string>{"in0"});
    EXPECT_EQ(net.output_names(), std::vector<std::string>{"out0"});
    // Equal sizes show that the loader used the whole weights file, with nothing left over at the
    // end.
    EXPECT_EQ(net.weight_bytes_read(), measures_files().weights.size());

    nn::Mat in0(input_size, input_size, 3);
    in0.fill(0.0f);
    nn::Extractor extractor = net.create_extractor();
    ASSERT_TRUE(extractor.input("in0", in0));
    nn::Mat out0;
    status = extractor.extract("out0", out0);
    ASSERT_TRUE(status) << status.message();
    ASSERT_EQ(out0.total(), 1u);
    // The bounds are strict, so an output stuck at 0 or 100 fails too. The exact values are left
    // to the score tests.
    EXPECT_GT(out0[0], 0.0f);
    EXPECT_LT(out0[0], 100.0f);
}

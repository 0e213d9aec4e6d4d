// Malformed models, each named after its fault: every one is a clear error, never a crash,
// a hang or a huge allocation. Plus readers that fail after every possible byte count.
#include "nn/layer.h"
#include "nn/net.h"

#include "nn_test_util.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using nn_test::Bytes;
using nn_test::make_mat;

// Feeds damaged models to the network loader and checks that each is refused at the expected stage
// with a telling message. A table pairs every fault with the phase in which it must show: reading
// the structure, reading the weights, or extracting an output. The test walks through these phases
// in that order, requires success in the earlier ones, and after a failed load also checks that
// the net refuses to run. A second suite starts from valid models and cuts their structure and
// weights at every byte. The remaining tests cover unknown blob names and calls made out of order.
enum class Phase
{
    Structure, // load_param fails
    Weights,   // load_model fails
    Run        // loading works, extract fails
};

// One damaged model and the failure it must cause. The fault text is also the test's name, so it
// may hold only letters, digits and underscores. The weights in bin are not read for a Structure
// case, because the test stops before load_model. The message is matched as a substring, so the
// wording around it is free to change.
struct BrokenModel
{
    const char* fault;
    Phase phase;
    std::string param;
    std::vector<uint8_t> bin;
    std::string message;              // a part of the error
    std::vector<std::string> needs{}; // layer types the case uses besides the core ones
};

void PrintTo(const BrokenModel& m, std::ostream* os)
{
    *os << m.fault;
}

// The first two lines of a structure file: the magic number, then the layer count and the blob
// count. Cases where one of these is itself the fault either write the lines by hand or pass a
// wrong count.
std::string header(int layers, int blobs)
{
    return "7767517\n" + std::to_string(layers) + " " + std::to_string(blobs) + "\n";
}

std::vector<BrokenModel> cases()
{
    // Layer lines read as type, name, input count, output count, blob names, then key=value pairs.
    // This one has no inputs and produces in0.
    const std::string input = "Input in 0 1 in0\n";
    // The byte counts in the messages follow from the shapes at 4 bytes a value. A size of 4 needs
    // 16 bytes where two floats give 8, and 10000 x 10000 needs 400000000 where one float gives 4.
    // In the second case the error must come from comparing sizes, before memory for the declared
    // shape is taken.
    return {
        {"wrong_magic", Phase::Structure, "7767518\n1 1\n" + input, {}, "wrong magic"},
        {"negative_layer_count", Phase::Structure, "7767517\n-1 1\n" + input, {}, "layer count must be positive"},
        {"too_many_blobs", Phase::Structure, header(2, 1) + input + "Dropout d 1 1 in0 out0\n", {}, "too many blobs"},
        {"too_few_layer_lines", Phase::Structure, header(3, 3) + input, {}, "file ends after 1 of 3 layers"},
        {"unknown_layer_type",
         Phase::Structure,
         header(2, 2) + input + "Frobnicate f 1 1 in0 out0\n",
         {},
         "unknown layer type 'Frobnicate'"},
        {"int8_layer_type",
         Phase::Structure,
         header(2, 2) + input + "Quantize q 1 1 in0 out0 0=1\n",
         {},
         "int8-quantised layers are not supported"},
        {"malformed_key_value",
         Phase::Structure,
         header(2, 2) + input + "Dropout d 1 1 in0 out0 0=\n",
         {},
         "malformed key=value"},
        {"key_out_of_range",
         Phase::Structure,
         header(2, 2) + input + "Dropout d 1 1 in0 out0 0=1.0 45=2\n",
         {},
         "key 45 out of range"},
        {"blob_consumed_before_produced",
         Phase::Structure,
         header(3, 3) + input + "Dropout d 1 1 x out0\nDropout e 1 1 in0 x\n",
         {},
         "before it is produced"},
        {"missing_input_blob",
         Phase::Structure,
         header(2, 2) + input + "Dropout d 1 1 nowhere out0\n",
         {},
         "input blob 'nowhere' is never produced"},
        {"duplicate_output_blob",
         Phase::Structure,
         header(3, 3) + input + "Dropout d 1 1 in0 x\nDropout e 1 1 in0 x\n",
         {},
         "is already produced"},
        {"output_listed_twice",
         Phase::Structure,
         header(2, 3) + input + "Split s 1 2 in0 x x\n",
         {},
         "is listed twice"},
        {"layer_reads_its_own_output",
         Phase::Structure,
         header(2, 3) + input + "Dropout d 1 1 x x\n",
         {},
         "consumed by this layer before it is produced"},
        {"wrong_input_count",
         Phase::Structure,
         header(2, 3) + input + "Split s 0 2 a b\n",
         {},
         "takes 1 input blob(s), the line gives 0"},
        {"negative_memory_size", Phase::Structure, header(1, 1) + "MemoryData m 0 1 out0 0=-4\n", {}, "negative size"},
        {"billion_memory_size",
         Phase::Structure,
         header(1, 1) + "MemoryData m 0 1 out0 0=100000 1=100000 2=1000\n",
         {},
         "constant of more than"},
        {"truncated_weights", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=4\n", Bytes().f32(1).f32(2).data,
         "need 16 bytes, found 8"},
        {"huge_weights_short_file", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=10000 1=10000\n",
         Bytes().f32(1).data, "need 400000000 bytes, found 4"},
        {"trailing_weights", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=1\n", Bytes().f32(1).f32(2).data,
         "weights file is 4 bytes longer than the structure needs"},
        {"unknown_storage_tag", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=2 21=0\n",
         Bytes().u32(0x00ABCDEF).zeros(1032).data, "unknown or unsupported storage tag 0x00ABCDEF"},
        {"int8_weights", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=4 21=0\n",
         Bytes().u32(0x000D4B38).u32(0).data, "int8-quantised weights are not supported"},
        {"missing_storage_tag", Phase::Weights, header(1, 1) + "MemoryData m 0 1 out0 0=4 21=0\n", Bytes().u16(0).data,
         "storage tag"},
        {"input_not_given",
         Phase::Run,
         header(2, 2) + input + "Dropout d 1 1 in0 out0 0=2.0\n",
         {},
         "input blob 'in0' has no value"},
        {"noop_more_outputs_than_inputs",
         Phase::Run,
         header(2, 3) + input + "Noop n 1 2 in0 out0 out1\n",
         {},
         "layer n (Noop)"},
        {"negative_kernel",
         Phase::Structure,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=4 1=-3 6=108\n",
         {},
         "layer conv (Convolution)",
         {"Convolution"}},
        {"billion_kernel",
         Phase::Structure,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=1 1=1000000000 11=1000000000 6=1000000000\n",
         Bytes().u32(0).data,
         "layer conv (Convolution)",
         {"Convolution"}},
        {"weight_count_not_matching_kernel",
         Phase::Structure,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=4 1=3 6=-1\n",
         {},
         "layer conv (Convolution)",
         {"Convolution"}},
        {"dynamic_convolution_without_weight_blob",
         Phase::Structure,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=4 1=3 19=1\n",
         {},
         "takes 2 to 3 input blob(s), the line gives 1",
         {"Convolution"}},
        {"stored_convolution_given_a_weight_blob",
         Phase::Structure,
         header(3, 3) + input + "Split s 1 2 in0 a b\nConvolution conv 2 1 a b out0 0=4 1=3 6=36\n",
         {},
         "takes 1 input blob(s), the line gives 2",
         {"Convolution"}},
        {"gemm_stored_operands_given_blobs",
         Phase::Structure,
         header(3, 4) + input + "Split s 1 2 in0 a b\nGemm g 2 1 a b out0 4=1 5=1 7=2 8=2 9=2\n",
         {},
         "takes 0 to 1 input blob(s), the line gives 2",
         {"Gemm"}},
        {"attention_mask_blob_missing",
         Phase::Structure,
         header(2, 2) + input + "MultiHeadAttention mha 1 1 in0 out0 0=4 1=1 2=16 5=1\n",
         {},
         "takes 2 to 4 input blob(s), the line gives 1",
         {"MultiHeadAttention"}},
        // 65536 x 32768 x 2 = 2^32: in int arithmetic the product wraps to 0.
        {"convolution_kernel_product_past_int_range",
         Phase::Structure,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=65536 1=32768 11=2 6=65536\n",
         {},
         "num_output x kernel_w x kernel_h = 4294967296",
         {"Convolution"}},
        // The 2 x 2 input padded by 32768 on every side, 1 x 1 kernel: a 65538 x 65538 output plane,
        // 4295229444 values, past the 2^30 limit and past 2^32 (an int product wraps around).
        {"convolution_padding_past_the_tensor_limit",
         Phase::Run,
         header(2, 2) + input + "Convolution conv 1 1 in0 out0 0=1 1=1 4=32768 6=1\n",
         Bytes().u32(0).f32(1.f).data,
         "output plane 65538x65538 is larger than a tensor may be",
         {"Convolution"}},
        // 2^15 x 2^15 x 2^15 x 2^15 x 4 bytes: past 64 bits when multiplied in one go.
        {"memory_data_shape_past_64_bits",
         Phase::Structure,
         header(2, 2) + input + "MemoryData m 0 1 out0 0=32768 1=32768 11=32768 2=32768\n",
         {},
         "constant of more than 1073741824 values",
         {"MemoryData"}},
        {"inner_product_weight_mismatch",
         Phase::Run,
         header(2, 2) + input + "InnerProduct fc 1 1 in0 out0 0=2 1=0 2=6\n",
         Bytes().u32(0).zeros(24).data,
         "layer fc (InnerProduct)",
         {"InnerProduct"}},
    };
}

class BrokenModelTest : public ::testing::TestWithParam<BrokenModel>
{
};

TEST_P(BrokenModelTest, FailsWithAClearMessage)
{
    const BrokenModel& m = GetParam();
    for (const std::string& type : m.needs) {
        // Without this check the case would fail with an unknown layer type instead of the fault
        // it is about.
        if (!nn::is_layer_supported(type)) {
            GTEST_SKIP() << "layer type " << type << " is not available yet";
        }
    }

    nn::Net net;
    nn::MemoryReader param(m.param);
    // The second argument is just a label for the messages, as the data comes from memory; the
    // expectations below look for it.
    nn::Status s = net.load_param(param, "broken.param");
    if (m.phase == Phase::Structure) {
        ASSERT_FALSE(s) << "loaded although " << m.fault;
        EXPECT_NE(s.message().find(m.message), std::string::npos) << s.message();
        // A structure error must have a colon right after the file label, while for a weights
        // error the label alone is enough.
        EXPECT_NE(s.message().find("broken.param:"), std::string::npos) << s.message();
    } else {
        // The fault belongs to a later phase, so a structure that is refused here would hide it.
        ASSERT_TRUE(s) << s.message();
        nn::MemoryReader bin(m.bin);
        s = net.load_model(bin, "broken.bin");
        if (m.phase == Phase::Weights) {
            ASSERT_FALSE(s) << "loaded although " << m.fault;
            EXPECT_NE(s.message().find(m.message), std::string::npos) << s.message();
            EXPECT_NE(s.message().find("broken.bin"), std::string::npos) << s.message();
        } else {
            ASSERT_TRUE(s) << s.message();
            nn::Extractor ex = net.create_extractor();
            // This one case leaves in0 unset on purpose. The fault is a char pointer, so it is
            // compared through a std::string; two plain pointers would compare addresses.
            if (m.fault != std::string("input_not_given")) {
                // Two Run cases depend on this 2 x 2 x 1 shape. Padding of 32768 on both sides
                // makes each side 2 + 65536 = 65538, and the inner product stores 6 weights for 2
                // outputs, 3 for each, where the input has 4 values.
                ASSERT_TRUE(ex.input("in0", make_mat(2, 2, 1)));
            }
            nn::Mat out;
            s = ex.extract("out0", out);
            ASSERT_FALSE(s) << "ran although " << m.fault;
            EXPECT_NE(s.message().find(m.message), std::string::npos) << s.message();
            // A failed extract must not hand back a partial result.
            EXPECT_TRUE(out.empty());
            // Both loads worked in this branch, so the check for a net that is not loaded does not
            // apply.
            return;
        }
    }
    // After a failed load nothing runs.
    nn::Extractor ex = net.create_extractor();
    nn::Mat out;
    // The same net object is used as after the failed load, so this shows that the failure left it
    // in a refusing state, not half loaded.
    nn::Status run = ex.extract("out0", out);
    ASSERT_FALSE(run);
    EXPECT_NE(run.message().find("not loaded"), std::string::npos) << run.message();
}

// The table is built when the tests are registered, whereas layer support is looked up inside each
// test, so an unsupported case is listed and reported as skipped.
INSTANTIATE_TEST_SUITE_P(Faults, BrokenModelTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<BrokenModel>& param_info) {
                             return std::string(param_info.param.fault);
                         });

// The net here is valid and fully loaded, so the wrong name is the only possible reason for each
// error.
TEST(BrokenModel, UnknownBlobNames)
{
    nn::Net net;
    ASSERT_TRUE(nn_test::load_net(net, header(2, 2) + "Input in 0 1 in0\nDropout d 1 1 in0 out0\n"));
    nn::Extractor ex = net.create_extractor();
    nn::Status s = ex.input("nope", make_mat(1, 1, 1));
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("no blob named 'nope'"), std::string::npos) << s.message();
    // Filled beforehand so that a write to the output, or a reset of it, would show.
    nn::Mat out = make_mat(1, 1, 1, 42.f);
    s = ex.extract("missing_output_blob", out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("no blob named 'missing_output_blob'"), std::string::npos) << s.message();
    EXPECT_EQ(out[0], 42.f) << "an unknown name leaves the output alone";
}

// Takes one net through three incomplete states in turn: nothing loaded, a structure file that
// does not exist, and a structure without weights. The order matters, since each step relies on
// what the one before left behind.
TEST(BrokenModel, ModelBeforeStructureAndMissingFiles)
{
    nn::Net net;
    // The content is irrelevant, because the missing structure has to be noticed before the bytes
    // matter.
    nn::MemoryReader bin(std::string("abcd"));
    nn::Status s = net.load_model(bin, "w.bin");
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("no structure loaded"), std::string::npos) << s.message();
    s = net.load_param(std::string(TARNOVEL_BINARY_DIR) + "/no_such_model.param");
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("cannot open structure file"), std::string::npos) << s.message();
    // A failed load does not spoil the net: the same object accepts a good structure afterwards.
    ASSERT_TRUE(nn_test::load_structure(net, header(1, 1) + "Input in 0 1 in0\n"));
    nn::Extractor early = net.create_extractor();
    nn::Mat out;
    // The model has no layer with stored values, and still load_model must have succeeded before
    // anything can be extracted. The input is not set either, but the message must be about the
    // weights.
    s = early.extract("in0", out);
    ASSERT_FALSE(s) << "structure without weights must not run";
    EXPECT_NE(s.message().find("no weights loaded"), std::string::npos) << s.message();
}

// A small model of core layers, and the conformance set's hand-written model when its layer
// types exist: every cut of either file is refused.
struct ModelFiles
{
    std::string name;
    std::vector<uint8_t> param;
    std::vector<uint8_t> bin;
};

void PrintTo(const ModelFiles& m, std::ostream* os)
{
    *os << m.name;
}

// The core model is written out here so that it needs no file and uses both kinds of stored
// values, with and without a storage tag. A fixture that cannot be read becomes empty bytes, which
// the test then rejects.
std::vector<ModelFiles> cut_models()
{
    std::vector<ModelFiles> models;
    Bytes bin;
    // The 3 x 4 constant k comes first, as weights are read in the order of the layer lines: 12
    // floats with no tag, 48 bytes.
    for (int i = 0; i < 12; i++)
        bin.f32(float(i));
    // The constant hk follows with its 4-byte tag and three 16-bit values. The last zero fills
    // these 6 bytes up to 8, so the whole file is 48 + 4 + 8 = 60 bytes; bytes left over would be
    // an error of their own.
    bin.u32(0x01306B47).u16(0x3C00).u16(0x4000).u16(0x4200).u16(0);
    // Five layers and six blobs: in0, k, hk, a, b and out0.
    models.push_back({"core",
                      nn_test::bytes_of("7767517\n5 6\nInput in 0 1 in0\nMemoryData m 0 1 k 0=3 1=4\n"
                                        "MemoryData h 0 1 hk 0=3 21=0\nSplit s 1 2 in0 a b\n"
                                        "Noop n 2 1 a b out0\n"),
                      bin.data});
    // A committed fixture: found in every clone.
    models.push_back(
        {"zoo_legacy",
         nn_test::bytes_of(
             test_support::read_file(test_data::find("nn-conformance/zoo_legacy.param").path).value_or("")),
         nn_test::bytes_of(
             test_support::read_file(test_data::find("nn-conformance/zoo_legacy.bin").path).value_or(""))});
    return models;
}

class CutFiles : public ::testing::TestWithParam<ModelFiles>
{
};

TEST_P(CutFiles, EveryCutIsRefused)
{
    const ModelFiles& m = GetParam();
    // Stops at once on a fixture that could not be read, before the parser reports a less clear
    // error.
    ASSERT_FALSE(m.param.empty());
    {
        // The uncut model has to load first. If it did not, every refusal below would prove
        // nothing about the cuts.
        nn::Net net;
        nn::MemoryReader reader(m.param);
        nn::Status s = net.load_param(reader, m.name + ".param");
        // Only a missing layer type is a reason to skip; other errors in the whole model fail the
        // test.
        if (!s && s.message().find("unknown layer type") != std::string::npos) {
            GTEST_SKIP() << s.message();
        }
        ASSERT_TRUE(s) << s.message();
        nn::MemoryReader bin(m.bin);
        s = net.load_model(bin, m.name + ".bin");
        ASSERT_TRUE(s) << s.message();
    }
    // The count runs from 0 to one byte short of the full size. Even the last cut of the core
    // model, which loses just the final newline, must be refused, because the reader knows its
    // size. Each round uses a fresh net, so nothing carries over from one cut to the next.
    for (size_t n = 0; n < m.param.size(); n++) {
        nn::Net net;
        nn_test::FailingReader failing(m.param, n);
        ASSERT_FALSE(net.load_param(failing, "cut.param")) << "structure cut after " << n << " bytes loaded";
        // Without a known size, a cut inside the last layer's keys may load: it must not crash.
        nn::Net other;
        nn_test::FailingReader unknown(m.param, n, true);
        (void)other.load_param(unknown, "cut.param");
    }
    // Here the structure is whole and tells how many bytes are needed, so a short weights file
    // must be refused even when the reader does not know its size. That is why both readers are
    // asserted, unlike in the loop above.
    for (size_t n = 0; n < m.bin.size(); n++) {
        nn::Net net;
        nn::MemoryReader param(m.param);
        ASSERT_TRUE(net.load_param(param, "model.param"));
        nn_test::FailingReader failing(m.bin, n);
        nn::Status s = net.load_model(failing, "cut.bin");
        ASSERT_FALSE(s) << "weights cut after " << n << " bytes loaded";
        nn_test::FailingReader unknown(m.bin, n, true);
        // This is a second attempt on the same net, so it also checks that a failed weights load
        // can be followed by another without loading the structure again.
        ASSERT_FALSE(net.load_model(unknown, "cut.bin")) << "weights cut after " << n << " bytes loaded";
        nn::Extractor ex = net.create_extractor();
        nn::Mat out;
        // The output name is asked from the net because it differs between models. It is available
        // although the weights failed, as it comes from the structure.
        EXPECT_FALSE(ex.extract(net.output_names().front(), out));
    }
}

// The model names serve directly as test names, so a new entry needs a name of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Models, CutFiles, ::testing::ValuesIn(cut_models()),
                         [](const ::testing::TestParamInfo<ModelFiles>& param_info) { return param_info.param.name; });

} // namespace

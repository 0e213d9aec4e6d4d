// The converter on tiny hand-made tfjs weights: a manifest and shard written here, converted
// into a graph, run by the model runtime and compared with the tfjs operations written out
// directly (channels last, TensorFlow's SAME padding, the dense block's sums as the expression
// net writes them). Catches the layout slips a conversion can make: the axis order of kernels,
// where SAME padding goes at stride 2, which sums feed which convolution.
#include "model_writer/model_builder.h"
#include "portrait_model/portrait_graph.h"
#include "portrait_model/tfjs_weights.h"
#include "tests/portrait_model/tfjs_test_tensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using portrait_model::Activation;
using portrait_model::Padding;
using portrait_model::TfjsWeights;

// One tensor of the hand-made weights: values chosen as q * scale + min with the manifest's
// uint8 scale and min below, so they are exact and distinct.
struct HandTensor
{
    // Pasted into the JSON without escaping, so it must hold no quotes or backslashes.
    std::string name;
    // In tfjs axis order; the product of the sizes is the number of values stored.
    std::vector<int> shape;
    // True stores one byte per value, false a four-byte float. The tests turn it off for biases,
    // so both encodings follow each other in one shard.
    bool quantised = true;
};

// This and test_min are repeated as text in the manifest (0.015625 and -2.0); change them
// together. With a scale that is a power of two, every value is a multiple of 1/64 and exact in
// float.
constexpr double test_scale = 1.0 / 64.0;
constexpr double test_min = -2.0;

// Builds the manifest and shard for `tensors`; the stored bytes follow a fixed pattern so that
// neighbouring values differ and any transposition shows.
struct HandWeights
{
    std::string manifest;
    // The tensors' bytes in manifest order, with no gaps between them.
    std::string shard;
};

// For filters of {3, 3, 2, 3} and an unquantised bias of {3}, the shard gets 54 single bytes and
// then 3 * 4 = 12 bytes, 66 in all.
HandWeights hand_weights(const std::vector<HandTensor>& tensors)
{
    HandWeights out;
    out.manifest = "[{\"paths\": [\"w.bin\"], \"weights\": [";
    // A fixed start gives the same weights on every run.
    unsigned seed = 7;
    for (size_t t = 0; t < tensors.size(); ++t) {
        const HandTensor& tensor = tensors[t];
        size_t count = 1;
        std::string shape;
        for (size_t i = 0; i < tensor.shape.size(); ++i) {
            count *= size_t(tensor.shape[i]);
            shape += (i ? "," : "") + std::to_string(tensor.shape[i]);
        }
        out.manifest += std::string(t ? "," : "") + "{\"name\": \"" + tensor.name + "\", \"shape\": [" + shape +
                        "], \"dtype\": \"float32\"";
        if (tensor.quantised) {
            out.manifest += ", \"quantization\": {\"dtype\": \"uint8\", \"scale\": 0.015625, \"min\": -2.0}";
        }
        out.manifest += "}";
        for (size_t i = 0; i < count; ++i) {
            // Unsigned arithmetic wraps by definition, so the sequence is the same on every
            // platform with 32-bit unsigned. The byte is taken from bit 16 upwards because the low
            // bits of such a generator repeat after a few steps.
            seed = seed * 1103515245u + 12345u;
            const unsigned char q = static_cast<unsigned char>(96 + (seed >> 16) % 64); // -0.5 .. 0.48
            if (tensor.quantised) {
                out.shard.push_back(char(q));
            } else {
                // The same value as the quantised form would decode to: q = 128 gives 128 / 64 - 2
                // = 0.
                const float value = float(q * test_scale + test_min);
                out.shard.append(reinterpret_cast<const char*>(&value), sizeof value);
            }
        }
    }
    out.manifest += "]}]";
    return out;
}

// A refusal is recorded as a failure, but the weights are still returned; a lookup of a missing
// tensor then throws from at().
TfjsWeights decode(const HandWeights& hand)
{
    TfjsWeights weights;
    const nn::Status status = portrait_model::decode_tfjs_weights(hand.manifest, {{"w.bin", hand.shard}}, weights);
    EXPECT_TRUE(status) << status.message();
    return weights;
}

using Image = tfjs_test::Tensor;

// Values of both signs within 0.9, channels last. The step of 0.7 shares no period with the sine,
// so no two positions hold the same value by design of the formula, and a swapped axis shows.
Image test_image(int h, int w, int c)
{
    Image image{h, w, c, std::vector<double>(size_t(h) * w * c)};
    for (size_t i = 0; i < image.v.size(); ++i) {
        image.v[i] = std::sin(0.7 * double(i) + 0.3) * 0.9;
    }
    return image;
}

// Returns a reference into `weights`, which must outlive its use; an unknown name throws.
const std::vector<float>& values(const TfjsWeights& weights, const std::string& name)
{
    return weights.tensors.at(name).values;
}

// tf.conv2d (filters [kh][kw][in][out]) + bias; pad_before < 0 means SAME.
Image reference_conv(const Image& x, const TfjsWeights& weights, const std::string& prefix, int stride, Padding padding)
{
    // Only shape[0] is read for the kernel's size, so the kernel must be square.
    const std::vector<int>& shape = weights.tensors.at(prefix + "/filters").shape;
    const int k = shape[0], out_c = shape[3];
    const std::vector<float>& f = values(weights, prefix + "/filters");
    const std::vector<float>& b = values(weights, prefix + "/bias");
    // `top` and `left` are the padding before the picture; they shift the window back so that
    // output 0 starts at input -top.
    const tfjs_test::Placement place = tfjs_test::place_window(x.h, x.w, k, stride, padding);
    const int top = place.top, left = place.left, oh = place.out_h, ow = place.out_w;
    Image y{oh, ow, out_c, std::vector<double>(size_t(oh) * ow * out_c)};
    for (int i = 0; i < oh; ++i) {
        for (int j = 0; j < ow; ++j) {
            for (int o = 0; o < out_c; ++o) {
                // Summed in double, so the reference carries far less rounding than the float
                // result it is compared with.
                double sum = b[size_t(o)];
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int yy = i * stride + ky - top, xx = j * stride + kx - left;
                        // Positions in the padding count as zero, so leaving them out of the sum
                        // is the same as padding with zeros.
                        if (yy < 0 || yy >= x.h || xx < 0 || xx >= x.w) {
                            continue;
                        }
                        for (int c = 0; c < x.c; ++c) {
                            // Flattens [ky][kx][c][o] with the output channel running fastest.
                            // With k = 3, 2 inputs and 3 outputs, ky = 1, kx = 2, c = 1, o = 0 is
                            // ((1 * 3 + 2) * 2 + 1) * 3 + 0 = 33.
                            sum += x.at(yy, xx, c) * f[((size_t(ky) * k + kx) * x.c + c) * out_c + o];
                        }
                    }
                }
                y.at(i, j, o) = sum;
            }
        }
    }
    return y;
}

// tf.separableConv2d + bias: depthwise [k][k][c][1], then pointwise [1][1][c][out].
Image reference_separable(const Image& x, const TfjsWeights& weights, const std::string& prefix, int stride,
                          Padding padding)
{
    const int k = weights.tensors.at(prefix + "/depthwise_filter").shape[0];
    const std::vector<float>& d = values(weights, prefix + "/depthwise_filter");
    const std::vector<float>& p = values(weights, prefix + "/pointwise_filter");
    const std::vector<float>& b = values(weights, prefix + "/bias");
    // The output channels are counted from the bias, which has one value for each.
    const int out_c = int(b.size());
    const tfjs_test::Placement place = tfjs_test::place_window(x.h, x.w, k, stride, padding);
    const int top = place.top, left = place.left, oh = place.out_h, ow = place.out_w;
    // The first pass keeps the channel count: each channel has its own kernel and nothing is mixed
    // across channels or biased yet.
    Image depth{oh, ow, x.c, std::vector<double>(size_t(oh) * ow * x.c)};
    for (int i = 0; i < oh; ++i) {
        for (int j = 0; j < ow; ++j) {
            for (int c = 0; c < x.c; ++c) {
                double sum = 0.0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        const int yy = i * stride + ky - top, xx = j * stride + kx - left;
                        if (yy >= 0 && yy < x.h && xx >= 0 && xx < x.w) {
                            // The last axis has size 1 and drops out of the index: with k = 3 and
                            // 3 channels, ky = 2, kx = 0, c = 1 is (2 * 3 + 0) * 3 + 1 = 19.
                            sum += x.at(yy, xx, c) * d[(size_t(ky) * k + kx) * x.c + c];
                        }
                    }
                }
                depth.at(i, j, c) = sum;
            }
        }
    }
    Image y{oh, ow, out_c, std::vector<double>(size_t(oh) * ow * out_c)};
    for (int i = 0; i < oh; ++i) {
        for (int j = 0; j < ow; ++j) {
            for (int o = 0; o < out_c; ++o) {
                double sum = b[size_t(o)];
                for (int c = 0; c < x.c; ++c) {
                    // A 1 x 1 convolution that mixes the channels, indexed [c][out]: with 4
                    // outputs, c = 2 and o = 3 is 2 * 4 + 3 = 11.
                    sum += depth.at(i, j, c) * p[size_t(c) * out_c + o];
                }
                y.at(i, j, o) = sum;
            }
        }
    }
    return y;
}

// Takes the image by value and changes that copy, so the caller's picture stays as it was.
Image apply(Image x, double (*f)(double))
{
    for (double& v : x.v) {
        v = f(v);
    }
    return x;
}

double relu(double v)
{
    return v > 0 ? v : 0;
}

// Negative values keep a tenth of their size: -0.5 becomes -0.05.
double leaky(double v)
{
    return v > 0 ? v : 0.1 * v;
}

// Both images must have the same shape; the loop runs over the size of `a` and does not check `b`.
Image sum(const Image& a, const Image& b)
{
    Image y = a;
    for (size_t i = 0; i < y.v.size(); ++i) {
        y.v[i] += b.v[i];
    }
    return y;
}

// The expression net's dense block, written as its source writes it.
Image reference_dense_block(const Image& x, const TfjsWeights& weights, const std::string& prefix, bool first)
{
    // Only conv0 differs between the two kinds of block. It has stride 2 and halves the side,
    // while the later convolutions keep it, so that their outputs can be added. Its activation
    // comes before the sums, unlike that of the others.
    const Image out1 = apply(first ? reference_conv(x, weights, prefix + "/conv0", 2, Padding::same)
                                   : reference_separable(x, weights, prefix + "/conv0", 2, Padding::same),
                             relu);
    const Image out2 = reference_separable(out1, weights, prefix + "/conv1", 1, Padding::same);
    // out2 enters the sums as it is, and only the sum is rectified. With out1 = 1, out2 = -2 and
    // out3 = 2, in3 is 0 but in4 is 1; adding out3 to the rectified in3 would give 2.
    const Image in3 = apply(sum(out1, out2), relu);
    const Image out3 = reference_separable(in3, weights, prefix + "/conv2", 1, Padding::same);
    const Image in4 = apply(sum(out1, sum(out2, out3)), relu);
    const Image out4 = reference_separable(in4, weights, prefix + "/conv3", 1, Padding::same);
    return apply(sum(out1, sum(out2, sum(out3, out4))), relu);
}

// Runs a graph built by `build` (from the blob "in0" to the blob it returns) on `x`.
template <typename Build> Image run_graph(const Image& x, const TfjsWeights& weights, Build build)
{
    model_writer::ModelBuilder model;
    // Declares the blob "in0" before `build` adds the layers that read it.
    model.add_layer("Input", "input", {}, {"in0"});
    portrait_model::TfjsGraph graph(model, weights);
    // The graph appends its layers to `model` and takes its values from `weights`; `build` hands
    // back only the name of the last blob, which is then the one to extract.
    const std::string out = build(graph);
    // Checked before the run, so a graph that could not be built is reported with its own message.
    EXPECT_TRUE(graph.status()) << graph.status().message();
    Image y;
    const nn::Status status = tfjs_test::run_model(model, x, out, y);
    EXPECT_TRUE(status) << status.message();
    return y;
}

// Shapes are compared first, since equal sizes are what makes the shared index valid. The
// assertions leave only this function, at the first value that differs; the tolerance covers float
// against double arithmetic.
void expect_same(const Image& actual, const Image& expected)
{
    ASSERT_EQ(actual.h, expected.h);
    ASSERT_EQ(actual.w, expected.w);
    ASSERT_EQ(actual.c, expected.c);
    for (size_t i = 0; i < actual.v.size(); ++i) {
        ASSERT_NEAR(actual.v[i], expected.v[i], 1e-4) << "at " << i;
    }
}

struct ConvCase
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    int size; // input side
    int stride;
    Padding padding;
};

// Test names and failure messages show the case, not the struct's bytes.
void PrintTo(const ConvCase& c, std::ostream* os)
{
    *os << c.name;
}

// One list of cases serves both the plain and the separable convolution.
class ConvLayoutTest : public testing::TestWithParam<ConvCase>
{
};

} // namespace

// Kernels of 3 x 3 over 2 input and 3 output channels, all values distinct: any slip in the
// axis order, or padding put on the wrong side, changes the result.
TEST_P(ConvLayoutTest, Conv2dMatchesTfjs)
{
    const ConvCase& c = GetParam();
    // The input and output counts differ (2 and 3), so exchanging these axes reads other weights.
    const TfjsWeights weights = decode(hand_weights({{"c/filters", {3, 3, 2, 3}}, {"c/bias", {3}, false}}));
    const Image x = test_image(c.size, c.size, 2);
    const Image actual = run_graph(x, weights, [&](portrait_model::TfjsGraph& graph) {
        return graph.conv2d("in0", "c", "conv", c.stride, c.padding, Activation::none);
    });
    expect_same(actual, reference_conv(x, weights, "c", c.stride, c.padding));
}

TEST_P(ConvLayoutTest, SeparableConvMatchesTfjs)
{
    const ConvCase& c = GetParam();
    // Three channels become four in the pointwise step; the single bias belongs to that step, not
    // to the depthwise one.
    const TfjsWeights weights = decode(hand_weights(
        {{"s/depthwise_filter", {3, 3, 3, 1}}, {"s/pointwise_filter", {1, 1, 3, 4}}, {"s/bias", {4}, false}}));
    const Image x = test_image(c.size, c.size, 3);
    const Image actual = run_graph(x, weights, [&](portrait_model::TfjsGraph& graph) {
        return graph.separable_conv("in0", "s", "sep", c.stride, c.padding, Activation::leaky);
    });
    // The activation is applied to the finished sum, after the pointwise step and its bias.
    expect_same(actual, apply(reference_separable(x, weights, "s", c.stride, c.padding), leaky));
}

// At stride 2, SAME needs (out - 1) * 2 + 3 - size cells of padding. Side 6 gives 3 outputs and 1
// cell, all of it after the picture; side 7 gives 4 outputs and 2 cells, one on each side. Padding
// evenly would pass the odd case and fail the even one. The valid case pads nothing and shrinks 6
// to 4.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvLayoutTest,
    testing::Values(ConvCase{"same_stride2_even", 6, 2, Padding::same},
                    ConvCase{"same_stride2_odd", 7, 2, Padding::same}, ConvCase{"same_stride1", 5, 1, Padding::same},
                    ConvCase{"valid", 6, 1, Padding::valid}, ConvCase{"pad_one", 5, 1, Padding::one}),
    [](const testing::TestParamInfo<ConvCase>& param_info) { return std::string(param_info.param.name); });

// Both kinds of dense block, on an input whose side is even at the first stride-2 convolution
// and odd at the second, checked against the block's sums written out.
TEST(DenseBlock, FirstAndLaterBlocksMatchTfjs)
{
    // The first block opens with a plain convolution from 3 to 4 channels, so its conv0 is listed
    // here with full filters.
    std::vector<HandTensor> tensors = {{"d0/conv0/filters", {3, 3, 3, 4}}, {"d0/conv0/bias", {4}, false}};
    for (const char* block : {"d0", "d1"}) {
        // Starts at 1 for d0, whose conv0 is already in the list, and at 0 for d1, where all four
        // are separable.
        for (int k = block[1] == '0' ? 1 : 0; k < 4; ++k) {
            const std::string prefix = std::string(block) + "/conv" + std::to_string(k);
            // d1 takes the 4 channels of d0 in its conv0 and works with 5 from then on; the change
            // of width shows a convolution fed from the wrong place.
            const int in = block[1] == '0' ? 4 : (k == 0 ? 4 : 5);
            const int out = block[1] == '0' ? 4 : 5;
            tensors.push_back({prefix + "/depthwise_filter", {3, 3, in, 1}});
            tensors.push_back({prefix + "/pointwise_filter", {1, 1, in, out}});
            tensors.push_back({prefix + "/bias", {out}, false});
        }
    }
    const TfjsWeights weights = decode(hand_weights(tensors));
    // Side 10 becomes 5 with one cell of padding after the picture, and 5 becomes 3 with one cell
    // on each side.
    const Image x = test_image(10, 10, 3);
    const Image actual = run_graph(x, weights, [&](portrait_model::TfjsGraph& graph) {
        return graph.dense_block(graph.dense_block("in0", "d0", true), "d1", false);
    });
    expect_same(actual, reference_dense_block(reference_dense_block(x, weights, "d0", true), weights, "d1", false));
}

TEST(FullyConnected, WeightsAreInputByOutput)
{
    const TfjsWeights weights = decode(hand_weights({{"fc/weights", {6, 2}}, {"fc/bias", {2}, false}}));
    // A 1 x 1 picture of 6 channels is already a flat vector, so no flattening order enters the
    // result.
    const Image x = test_image(1, 1, 6);
    const Image actual = run_graph(
        x, weights, [&](portrait_model::TfjsGraph& graph) { return graph.fully_connected("in0", "fc", "fc"); });
    const std::vector<float>& w = values(weights, "fc/weights");
    const std::vector<float>& b = values(weights, "fc/bias");
    ASSERT_EQ(actual.v.size(), 2u);
    for (int o = 0; o < 2; ++o) {
        double expected = b[size_t(o)];
        for (int i = 0; i < 6; ++i) {
            // Indexed [input][output]: input 4 of output 1 is weight 4 * 2 + 1 = 9, where a
            // transposed reading would take 1 * 6 + 4 = 10.
            expected += x.v[size_t(i)] * w[size_t(i) * 2 + o];
        }
        EXPECT_NEAR(actual.v[size_t(o)], expected, 1e-5) << "output " << o;
    }
}

// Dequantisation: value = q * scale + min, in double, then rounded once to float.
TEST(TfjsWeights, DequantisesAsTfjs)
{
    // Two shard paths for one group of weights: the tensors run on across the boundary in the
    // order listed.
    const std::string manifest = "[{\"paths\": [\"a\", \"b\"], \"weights\": ["
                                 "{\"name\": \"q8\", \"shape\": [3], \"dtype\": \"float32\", \"quantization\": "
                                 "{\"dtype\": \"uint8\", \"scale\": 0.1, \"min\": -1.3}},"
                                 "{\"name\": \"q16\", \"shape\": [2], \"dtype\": \"float32\", \"quantization\": "
                                 "{\"dtype\": \"uint16\", \"scale\": 0.001, \"min\": 2.0}},"
                                 "{\"name\": \"f\", \"shape\": [1], \"dtype\": \"float32\"}]}]";
    const float f = 1.5f;
    std::string b(reinterpret_cast<const char*>(&f), 4);
    // Bytes 0, 13 and 255 are q8. The next four are q16, low byte first: 10 27 is 0x2710 = 10000,
    // giving 12.0, and 00 01 is 256, giving 2.256. The explicit lengths are needed because a zero
    // byte would otherwise end the string early.
    TfjsWeights weights;
    // The shards are one byte stream: "a" ends inside q16.
    const nn::Status status = portrait_model::decode_tfjs_weights(
        manifest, {{"a", std::string("\x00\x0d\xff\x10", 4)}, {"b", std::string("\x27\x00\x01", 3) + b}}, weights);
    ASSERT_TRUE(status) << status.message();
    // Compared for exact equality: the expected values are computed in double and rounded once, so
    // arithmetic done in float could already differ in the last bit.
    EXPECT_EQ(weights.tensors.at("q8").values,
              (std::vector<float>{float(0 * 0.1 - 1.3), float(13 * 0.1 - 1.3), float(255 * 0.1 - 1.3)}));
    EXPECT_EQ(weights.tensors.at("q16").values,
              (std::vector<float>{float(0x2710 * 0.001 + 2.0), float(0x0100 * 0.001 + 2.0)}));
    EXPECT_EQ(weights.tensors.at("f").values, std::vector<float>{1.5f});
}

// A graph model's float16 weights are IEEE half floats; its int32 tensors (shapes, paddings)
// are integers, held as floats.
TEST(TfjsWeights, DecodesHalfFloatsAndIntegers)
{
    // A float16 entry carries no scale or min, as its values are converted and not rescaled.
    const std::string manifest = "[{\"paths\": [\"w.bin\"], \"weights\": ["
                                 "{\"name\": \"h\", \"shape\": [3], \"dtype\": \"float32\", \"quantization\": "
                                 "{\"dtype\": \"float16\", \"original_dtype\": \"float32\"}},"
                                 "{\"name\": \"i\", \"shape\": [2], \"dtype\": \"int32\"}]}]";
    // 1.0, -2.5 and 65504 (the largest half) in half precision, little-endian; then 7 and -3.
    std::string shard("\x00\x3c\x00\xc1\xff\x7b", 6);
    const int32_t integers[2] = {7, -3};
    // Adds two four-byte integers to the three halves, 6 + 8 = 14 bytes, just what the manifest
    // describes.
    shard.append(reinterpret_cast<const char*>(integers), sizeof integers);
    TfjsWeights weights;
    const nn::Status status = portrait_model::decode_tfjs_weights(manifest, {{"w.bin", shard}}, weights);
    ASSERT_TRUE(status) << status.message();
    // Each half converts to float without rounding, so equality is exact: 0xc100 has the sign set,
    // exponent 16 - 15 = 1 and fraction 0.25, which is -(1.25 * 2) = -2.5.
    EXPECT_EQ(weights.tensors.at("h").values, (std::vector<float>{1.0f, -2.5f, 65504.0f}));
    EXPECT_EQ(weights.tensors.at("i").values, (std::vector<float>{7.0f, -3.0f}));
}

struct BrokenCase
{
    const char* name;
    std::string manifest;
    std::string shard;
    // A piece of the message that must appear, so a refusal for some other reason fails the test.
    const char* says;
};

// Test names and failure messages show the case, not the struct's bytes.
static void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenWeightsTest : public testing::TestWithParam<BrokenCase>
{
};

// The shard is handed over under the name "w.bin" in every case; a manifest that names another
// file is therefore how a shard goes missing.
TEST_P(BrokenWeightsTest, IsRefusedWithAReason)
{
    TfjsWeights weights;
    const nn::Status status =
        portrait_model::decode_tfjs_weights(GetParam().manifest, {{"w.bin", GetParam().shard}}, weights);
    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find(GetParam().says), std::string::npos) << status.message();
}

// Describes one tensor of two bytes, so a shard of one byte is too short and one of three leaves a
// byte over.
const std::string one_u8 = "[{\"paths\": [\"w.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [2], \"dtype\": "
                           "\"float32\", \"quantization\": {\"dtype\": \"uint8\", \"scale\": 1.0, \"min\": 0.0}}]}]";

// Where the fault lies in the manifest's entries, the shard has the size they call for, so that
// the size is not what gets refused: repeated_name brings 8 bytes for its two floats. Zero bytes
// are built with a count, since a plain "\0" literal would become an empty string.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenWeightsTest,
    testing::Values(BrokenCase{"short_shard", one_u8, std::string(1, '\x01'), "needs 2 bytes"},
                    BrokenCase{"bytes_left_over", one_u8, std::string(3, '\x01'), "the tensors use 2"},
                    BrokenCase{"missing_shard",
                               "[{\"paths\": [\"other.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [1], "
                               "\"dtype\": \"float32\"}]}]",
                               "", "missing"},
                    BrokenCase{"bool_tensor",
                               "[{\"paths\": [\"w.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [1], \"dtype\": "
                               "\"bool\"}]}]",
                               std::string(1, '\0'), "not supported"},
                    BrokenCase{"quantised_int_tensor",
                               "[{\"paths\": [\"w.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [1], \"dtype\": "
                               "\"int32\", \"quantization\": {\"dtype\": \"uint8\", \"scale\": 1.0, \"min\": 0.0}}]}]",
                               std::string(1, '\0'), "not supported"},
                    BrokenCase{"int8_quantisation",
                               "[{\"paths\": [\"w.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [1], \"dtype\": "
                               "\"float32\", \"quantization\": {\"dtype\": \"int8\"}}]}]",
                               std::string(1, '\0'), "not supported"},
                    BrokenCase{"repeated_name",
                               "[{\"paths\": [\"w.bin\"], \"weights\": [{\"name\": \"t\", \"shape\": [1], \"dtype\": "
                               "\"float32\"}, {\"name\": \"t\", \"shape\": [1], \"dtype\": \"float32\"}]}]",
                               std::string(8, '\0'), "twice"},
                    BrokenCase{"not_json", "[{", "", "not JSON"}),
    [](const testing::TestParamInfo<BrokenCase>& param_info) { return std::string(param_info.param.name); });

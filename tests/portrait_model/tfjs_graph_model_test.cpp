// The tfjs graph model reader and writer on a tiny graph written here (model.json and one shard
// of float16 and int32 tensors), run by the model runtime and compared with the same operations
// written out directly on channels-last tensors: a fused convolution with PReLU at stride 2 and
// SAME padding, a depthwise convolution, a PReLU, a sum that reuses a result, channel padding,
// max pooling and a 1 x 1 convolution. Catches the layout slips of a conversion (kernel axes,
// where SAME padding goes, which paddings are channels) and a result used twice without a Split.
#include "model_writer/model_builder.h"
#include "nn/half.h"
#include "portrait_model/tfjs_graph_model.h"
#include "tests/portrait_model/tfjs_test_tensors.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

using portrait_model::Padding;
using tfjs_test::Tensor;
using tfjs_test::zeros;

// Weights exact in half precision, distinct, of both signs.
std::vector<float> pattern(size_t count, int seed)
{
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        // The remainder runs from 0 to 40, so values lie between -20/32 and 20/32 in steps of
        // 1/32, which half precision holds exactly. 37 and 41 share no factor, so any 41 values in
        // a row are distinct and the sequence then repeats. With seed 1 the first value is (11 -
        // 20) / 32 = -0.28125.
        values[i] = float(int((i * 37 + size_t(seed) * 11) % 41) - 20) / 32.0f;
    }
    return values;
}

// A named constant of the graph. Its values stay floats here even for an integer tensor and are
// converted only when the shard is written; nothing checks that their count matches the shape.
struct Weight
{
    std::string name;
    std::vector<int> shape;
    std::vector<float> values;
    bool int32 = false;
};

// conv: filters [k][k][in][out] (depthwise: [k][k][c]), SAME or VALID.
Tensor conv(const Tensor& x, const std::vector<float>& f, int k, int out, int stride, Padding padding, bool depthwise)
{
    // The runtime's result is judged against this placement, so a mistake in place_window would
    // shift the expected values too.
    const tfjs_test::Placement place = tfjs_test::place_window(x.h, x.w, k, stride, padding);
    const int oh = place.out_h, ow = place.out_w, top = place.top, left = place.left;
    Tensor y = zeros(oh, ow, depthwise ? x.c : out);
    for (int i = 0; i < oh; ++i) {
        for (int j = 0; j < ow; ++j) {
            for (int o = 0; o < y.c; ++o) {
                double sum = 0.0;
                for (int ky = 0; ky < k; ++ky) {
                    for (int kx = 0; kx < k; ++kx) {
                        // Maps a window cell back to an input pixel. For a 3 x 3 window at stride
                        // 2 on 6 rows, SAME gives 3 output rows and top = 0, so the last output
                        // row reads rows 4, 5 and 6, and row 6 lies outside.
                        const int yy = i * stride + ky - top, xx = j * stride + kx - left;
                        // Cells outside the input are skipped, which equals padding with zeros.
                        if (yy < 0 || yy >= x.h || xx < 0 || xx >= x.w) {
                            continue;
                        }
                        if (depthwise) {
                            // Output channel o reads input channel o alone. The file declares this
                            // filter as [k][k][c][1], and the trailing 1 leaves the flat order
                            // unchanged.
                            sum += x.at(yy, xx, o) * f[(size_t(ky) * k + kx) * x.c + o];
                        } else {
                            for (int c = 0; c < x.c; ++c) {
                                // The output channel varies fastest, then the input channel, then
                                // the column and row of the window.
                                sum += x.at(yy, xx, c) * f[((size_t(ky) * k + kx) * x.c + c) * out + o];
                            }
                        }
                    }
                }
                y.at(i, j, o) = sum;
            }
        }
    }
    return y;
}

// Works on its own copy of x; a null bias or alpha skips that step. The bias must come first,
// because the slope depends on the sign after it: -0.5 with bias 0.25 and slope 0.5 gives -0.125,
// while the other order gives 0.
Tensor bias_prelu(Tensor x, const std::vector<float>* bias, const std::vector<float>* alpha)
{
    for (int i = 0; i < x.h; ++i) {
        for (int j = 0; j < x.w; ++j) {
            for (int c = 0; c < x.c; ++c) {
                double& v = x.at(i, j, c);
                if (bias) {
                    v += (*bias)[size_t(c)];
                }
                if (alpha && v < 0) {
                    v *= (*alpha)[size_t(c)];
                }
            }
        }
    }
    return x;
}

// Builds one JSON node. Names are pasted without escaping, so they must hold no quotes or
// backslashes. `attributes` is the inside of the attr object, already written as JSON members
// joined by commas.
std::string node(const std::string& name, const std::string& op, const std::vector<std::string>& inputs,
                 const std::string& attributes = "")
{
    std::string text = "{\"name\": \"" + name + "\", \"op\": \"" + op + "\", \"input\": [";
    for (size_t i = 0; i < inputs.size(); ++i) {
        text += std::string(i ? ", " : "") + "\"" + inputs[i] + "\"";
    }
    return text + "], \"attr\": {" + attributes + "}}";
}

const std::string same = R"("padding": {"s": "U0FNRQ=="})";
const std::string valid = R"("padding": {"s": "VkFMSUQ="})";
std::string strides(int s)
{
    // One stride for each of batch, height, width and channels; only the middle two vary. The
    // numbers are quoted because protobuf's JSON form writes 64-bit integers as strings.
    const std::string v = std::to_string(s);
    return R"("strides": {"list": {"i": ["1", ")" + v + R"(", ")" + v + R"(", "1"]}})";
}
const std::string bias_only = R"("fused_ops": {"list": {"s": ["Qmlhc0FkZA=="]}})";
// The list follows the order of the inputs after the filter: the node "first" gives b1, then a1.
const std::string bias_prelu_ops = R"("fused_ops": {"list": {"s": ["Qmlhc0FkZA==", "UHJlbHU="]}})";

// Writes model.json and w.bin into `dir`.
void write_graph(const QString& dir, const std::vector<std::string>& nodes, const std::vector<Weight>& weights)
{
    // The manifest records no offsets, so a tensor's place in the shard follows from the sizes of
    // those before it. Both are therefore built in the same loop and must stay in the same order.
    std::string manifest = "[{\"paths\": [\"w.bin\"], \"weights\": [";
    std::string shard;
    for (size_t t = 0; t < weights.size(); ++t) {
        const Weight& w = weights[t];
        std::string shape;
        for (size_t i = 0; i < w.shape.size(); ++i) {
            shape += (i ? "," : "") + std::to_string(w.shape[i]);
        }
        manifest += std::string(t ? "," : "") + "{\"name\": \"" + w.name + "\", \"shape\": [" + shape + "], ";
        if (w.int32) {
            manifest += "\"dtype\": \"int32\"}";
            for (float v : w.values) {
                // Integer tensors take four bytes a value, in the byte order of the machine
                // running the test.
                const int32_t i = int32_t(v);
                shard.append(reinterpret_cast<const char*>(&i), sizeof i);
            }
        } else {
            // The tensor is declared float32 but stored as float16, two bytes a value. This is why
            // the test weights have to be exact in half precision.
            manifest += "\"dtype\": \"float32\", \"quantization\": {\"dtype\": \"float16\", \"original_dtype\": "
                        "\"float32\"}}";
            for (float v : w.values) {
                const uint16_t h = nn::float_to_half(v);
                shard.append(reinterpret_cast<const char*>(&h), sizeof h);
            }
        }
    }
    manifest += "]}]";
    std::string graph = "{\"format\": \"graph-model\", \"modelTopology\": {\"node\": [";
    for (size_t i = 0; i < nodes.size(); ++i) {
        graph += (i ? ", " : "") + nodes[i];
    }
    for (const Weight& w : weights) {
        // Each weight also needs a Const node for the operations to name as an input. They follow
        // the operations, and the leading comma requires `nodes` to hold at least one entry, or
        // the JSON would be malformed.
        graph += ", " + node(w.name, "Const", {});
    }
    graph += "]}, \"weightsManifest\": " + manifest + "}";
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before anything reads them.
    std::ofstream(dir.toStdString() + "/model.json") << graph;
    std::ofstream(dir.toStdString() + "/w.bin", std::ios::binary) << shard;
}

// Reads the graph written into `dir` and adds its layers, from the blob "in0" up to `node`, to a
// model that starts with that input.
nn::Status add_graph_layers(const QString& dir, const std::string& node, model_writer::ModelBuilder& model,
                            std::string& out)
{
    portrait_model::TfjsGraphModel graph;
    nn::Status status = portrait_model::read_tfjs_graph_model(dir.toStdString() + "/model.json", graph);
    if (!status) {
        return status;
    }
    // The input layer goes in before the graph's layers, which consume its blob. run_model feeds
    // the same name, "in0", so the two must agree.
    model.add_layer("Input", "input", {}, {"in0"});
    return portrait_model::add_tfjs_graph_layers(graph, model, "in0", node, "g", out);
}

} // namespace

TEST(TfjsGraphModel, MatchesTheOperationsWrittenOut)
{
    // The slopes include negative ones, which turn a negative value positive, so a slope that was
    // dropped or applied to the wrong channel shows in the result.
    const std::vector<float> w1 = pattern(3 * 3 * 2 * 3, 1), b1 = pattern(3, 2), a1 = {0.25f, -0.5f, 0.125f};
    const std::vector<float> d2 = pattern(3 * 3 * 3, 3), a2 = {0.5f, 0.0625f, -0.25f};
    const std::vector<float> w3 = pattern(5 * 2, 4), b3 = pattern(2, 5);
    // The slopes come in two shapes, {3} for a1 and {1, 1, 3} for a2. The rows of "pads" are
    // batch, height, width and channels, each as before and after: one row below, one column to
    // the right and two channels at the end turn 3 x 3 x 3 into 4 x 4 x 5.
    const std::vector<Weight> weights = {
        {"w1", {3, 3, 2, 3}, w1}, {"b1", {3}, b1},
        {"a1", {3}, a1},          {"d2", {3, 3, 3, 1}, d2},
        {"a2", {1, 1, 3}, a2},    {"w3", {1, 1, 5, 2}, w3},
        {"b3", {2}, b3},          {"pads", {4, 2}, {0, 0, 0, 1, 0, 1, 0, 2}, true},
    };
    // The nodes are deliberately out of order, with the last operation listed first, so layers
    // have to be ordered by their inputs and not by position. "input:0" names an output by index,
    // and "first" feeds both "depth" and "sum".
    const std::vector<std::string> nodes = {
        node("out", "_FusedConv2D", {"pool", "w3", "b3"}, valid + ", " + strides(1) + ", " + bias_only),
        node("input", "Placeholder", {}),
        node("first", "_FusedConv2D", {"input:0", "w1", "b1", "a1"}, same + ", " + strides(2) + ", " + bias_prelu_ops),
        node("depth", "DepthwiseConv2dNative", {"first", "d2"}, same + ", " + strides(1)),
        node("act", "Prelu", {"depth", "a2"}),
        node("sum", "AddV2", {"act", "first"}),
        node("padded", "Pad", {"sum", "pads"}),
        node("pool", "MaxPool", {"padded"},
             valid + ", " + strides(2) + R"(, "ksize": {"list": {"i": ["1", "2", "2", "1"]}})"),
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    write_graph(dir.path(), nodes, weights);
    model_writer::ModelBuilder model;
    std::string out;
    nn::Status status = add_graph_layers(dir.path(), "out", model, out);
    ASSERT_TRUE(status) << status.message();

    Tensor x = zeros(6, 6, 2);
    // The values vary in sign and along every axis, so swapped rows, columns or channels would
    // change the result.
    for (size_t i = 0; i < x.v.size(); ++i) {
        x.v[i] = std::sin(0.9 * double(i) + 0.2);
    }
    Tensor result;
    status = tfjs_test::run_model(model, x, out, result);
    ASSERT_TRUE(status) << status.message();

    // The same graph, channels last.
    const Tensor first = bias_prelu(conv(x, w1, 3, 3, 2, Padding::same, false), &b1, &a1);
    // The depthwise node has no bias input, hence the null; its slopes come from the separate
    // "act" node.
    const Tensor act = bias_prelu(conv(first, d2, 3, 3, 1, Padding::same, true), nullptr, &a2);
    // Starts as zeros and is filled only in its first 3 rows, columns and channels; what stays
    // zero is the padding.
    Tensor padded = zeros(4, 4, 5);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int c = 0; c < 3; ++c) {
                padded.at(i, j, c) = act.at(i, j, c) + first.at(i, j, c);
            }
        }
    }
    Tensor pooled = zeros(2, 2, 5);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int c = 0; c < 5; ++c) {
                // The padding takes part in the maximum: the window at (1, 1) holds one real
                // value, at (2, 2), and three zeros, so its result is never negative. Channels 3
                // and 4 are zero throughout.
                pooled.at(i, j, c) = std::max({padded.at(2 * i, 2 * j, c), padded.at(2 * i + 1, 2 * j, c),
                                               padded.at(2 * i, 2 * j + 1, c), padded.at(2 * i + 1, 2 * j + 1, c)});
            }
        }
    }
    const Tensor expected = bias_prelu(conv(pooled, w3, 1, 2, 1, Padding::valid, false), &b3, nullptr);
    // The sizes are asserted first because a mismatch must stop the test before the loops index
    // both tensors.
    ASSERT_EQ(result.w, expected.w);
    ASSERT_EQ(result.h, expected.h);
    ASSERT_EQ(result.c, expected.c);
    for (int c = 0; c < expected.c; ++c) {
        for (int y = 0; y < expected.h; ++y) {
            for (int i = 0; i < expected.w; ++i) {
                // The runtime computes in float and the reference in double, so small rounding
                // differences are allowed.
                EXPECT_NEAR(result.at(y, i, c), expected.at(y, i, c), 1e-5)
                    << "at " << y << "," << i << " channel " << c;
            }
        }
    }
}

TEST(TfjsGraphModel, RefusesAnOperationItDoesNotKnowByName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The weight feeds no operation; it only keeps the manifest and the shard from being empty, so
    // that the refusal concerns the Tanh node.
    write_graph(dir.path(), {node("input", "Placeholder", {}), node("squashed", "Tanh", {"input"})},
                {{"unused", {1}, {0.5f}}});
    model_writer::ModelBuilder model;
    std::string out;
    const nn::Status status = add_graph_layers(dir.path(), "squashed", model, out);
    ASSERT_FALSE(status);
    // The message has to give both the node's name and its operation, so that a user can find the
    // node in the graph.
    EXPECT_NE(status.message().find("squashed (Tanh)"), std::string::npos) << status.message();
}

// Element-wise layers: activations, UnaryOp, BinaryOp (ops, reversed forms, scalar form and
// every broadcasting rule), Eltwise and the per-channel PReLU, BatchNorm, Scale and Bias.
#include "layer_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using layer_test::expect_values_near;
using layer_test::iota_tensor;
using layer_test::run_layer;
using layer_test::shape;
using layer_test::tensor;
using layer_test::values;

namespace {

// One table row: the layer's registered type, its parameter string, the values fed in and the
// values expected back. The single test body below serves every activation, so covering another
// one only takes another row.
struct ActivationCase
{
    const char* name;
    const char* type;
    // Space-separated id=value pairs in the form run_layer accepts, for example "0=-1.0 1=2.0" for
    // the two Clip bounds.
    const char* keys;
    std::vector<float> in;
    // Must hold as many values as in, because the input goes in as a 1-D tensor and each value
    // maps to one output. Worked rows: power gives (2 * 1 + 1)^2 = 9, exp_base2 gives 2^(1 * 2 +
    // 1) = 8, log_base10 gives log10(2 * 50) = 2. The threshold row expects 0 for an input of
    // exactly 0.5, so its comparison is strict.
    std::vector<float> out;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failing case would be reported as a dump of the struct's
// bytes rather than by name.
void PrintTo(const ActivationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Activation : public ::testing::TestWithParam<ActivationCase>
{
};

// Runs once per table row, always on a 1-D tensor; the thread-count and multi-channel behaviour of
// activations is exercised by SmallMaps instead.
TEST_P(Activation, MapsEachValue)
{
    const ActivationCase& c = GetParam();
    std::vector<nn::Mat> out;
    // The cast is needed because a size_t inside a braced list of int would be a narrowing
    // conversion, which does not compile.
    nn::Status s = run_layer(c.type, c.keys, {tensor({int(c.in.size())}, c.in)}, out);
    // Has to be an ASSERT: the next line indexes out[0], which can only be relied on after a
    // successful run.
    ASSERT_TRUE(s) << s.message();
    expect_values_near(values(out[0]), c.out);
}

// Expected values worked out from the formulas by hand (or a calculator).
INSTANTIATE_TEST_SUITE_P(
    Table, Activation,
    ::testing::Values(
        ActivationCase{"relu", "ReLU", "", {-2.f, 0.f, 3.f}, {0.f, 0.f, 3.f}},
        ActivationCase{"leaky_relu", "ReLU", "0=0.1", {-2.f, 3.f}, {-0.2f, 3.f}},
        ActivationCase{"clip", "Clip", "0=-1.0 1=2.0", {-5.f, 0.5f, 7.f}, {-1.f, 0.5f, 2.f}},
        ActivationCase{"clip_default_is_identity", "Clip", "", {-1e30f, 1e30f}, {-1e30f, 1e30f}},
        ActivationCase{"sigmoid", "Sigmoid", "", {0.f, 2.f, -100.f}, {0.5f, 0.880797f, 0.f}},
        ActivationCase{"swish", "Swish", "", {1.f, -1.f, 0.f}, {0.7310586f, -0.2689414f, 0.f}},
        ActivationCase{
            "hard_sigmoid", "HardSigmoid", "0=0.166666672 1=0.5", {-4.f, 0.f, 1.f, 4.f}, {0.f, 0.5f, 0.6666667f, 1.f}},
        ActivationCase{"hard_sigmoid_defaults", "HardSigmoid", "", {-3.f, 1.f, 3.f}, {0.f, 0.7f, 1.f}},
        ActivationCase{"hard_swish", "HardSwish", "0=0.166666672 1=0.5", {-4.f, 1.f, 4.f}, {0.f, 0.6666667f, 4.f}},
        ActivationCase{"gelu_exact", "GELU", "", {1.f, -1.f, 0.f}, {0.8413447f, -0.1586553f, 0.f}},
        ActivationCase{"gelu_tanh", "GELU", "0=1", {1.f, -1.f}, {0.8411920f, -0.1588080f}},
        ActivationCase{"mish", "Mish", "", {1.f, -1.f, 30.f, -30.f}, {0.8650984f, -0.3034014f, 30.f, -2.8e-12f}},
        ActivationCase{"elu_default_alpha", "ELU", "", {-1.f, 2.f}, {-0.0632121f, 2.f}},
        ActivationCase{"elu", "ELU", "0=0.7", {-1.f}, {-0.4424845f}},
        ActivationCase{"selu", "SELU", "", {-1.f, 2.f}, {-1.1113307f, 2.1014020f}},
        ActivationCase{"tanh", "TanH", "", {0.5f, -3.f}, {0.4621172f, -0.9950548f}},
        ActivationCase{"softplus", "Softplus", "", {0.f, 1.f, 100.f}, {0.6931472f, 1.3132617f, 100.f}},
        ActivationCase{"erf", "Erf", "", {0.5f, -1.f}, {0.5204999f, -0.8427008f}},
        ActivationCase{"absval", "AbsVal", "", {-2.5f, 3.f}, {2.5f, 3.f}},
        ActivationCase{"threshold", "Threshold", "0=0.5", {0.5f, 0.6f, -1.f}, {0.f, 1.f, 0.f}},
        ActivationCase{"exp_natural", "Exp", "", {1.f}, {2.7182818f}},
        ActivationCase{"exp_base2", "Exp", "0=2.0 1=1.0 2=1.0", {2.f}, {8.f}},
        ActivationCase{"log_base10", "Log", "0=10.0 1=2.0 2=0.0", {50.f}, {2.f}},
        ActivationCase{"log_natural", "Log", "", {1.f}, {0.f}},
        ActivationCase{"power", "Power", "0=2.0 1=2.0 2=1.0", {1.f, -1.f}, {9.f, 1.f}}));

// A row for a single-value run of UnaryOp, where the operation is picked by number and not by
// layer type.
struct UnaryCase
{
    // Written as key 0. The table covers 0 to 27, and RefusedKeys checks that 28 and -1 are turned
    // down, so a new operation means changing both tables.
    int op;
    float in;
    float out;
};

// The input is printed along with the number because operations 18 and 20 appear in several rows,
// and the number alone would not tell which one failed.
void PrintTo(const UnaryCase& c, std::ostream* os)
{
    *os << "op" << c.op << "(" << c.in << ")";
}

class UnaryOpTable : public ::testing::TestWithParam<UnaryCase>
{
};

TEST_P(UnaryOpTable, ComputesTheOp)
{
    const UnaryCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("UnaryOp", "0=" + std::to_string(c.op), {tensor({1}, {c.in})}, out);
    ASSERT_TRUE(s) << s.message();
    // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 0.5
    // allows 1e-5, an expected 9 allows 9e-5. The max also keeps it from shrinking to nothing when
    // the expected value is 0.
    EXPECT_NEAR(values(out[0])[0], c.out, 1e-5f * std::max(1.f, std::fabs(c.out)));
}

// Inputs are chosen to separate operations that are easy to confuse. -1.5 goes to -2 under 2
// (round down) and to -1 under 3 (round up), while 19 cuts -2.7 towards zero to -2. Operation 18
// rounds halves to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. Operation 20 yields the
// sign, with 0 staying 0.
INSTANTIATE_TEST_SUITE_P(
    AllOps, UnaryOpTable,
    ::testing::Values(UnaryCase{0, -2.f, 2.f}, UnaryCase{1, 2.f, -2.f}, UnaryCase{2, -1.5f, -2.f},
                      UnaryCase{3, -1.5f, -1.f}, UnaryCase{4, -3.f, 9.f}, UnaryCase{5, 9.f, 3.f},
                      UnaryCase{6, 4.f, 0.5f}, UnaryCase{7, 0.f, 1.f}, UnaryCase{8, 1.f, 0.f},
                      UnaryCase{9, 1.5707963f, 1.f}, UnaryCase{10, 0.f, 1.f}, UnaryCase{11, 0.7853982f, 1.f},
                      UnaryCase{12, 1.f, 1.5707963f}, UnaryCase{13, 1.f, 0.f}, UnaryCase{14, 1.f, 0.7853982f},
                      UnaryCase{15, 4.f, 0.25f}, UnaryCase{16, 0.5f, 0.4621172f}, UnaryCase{17, 1000.f, 3.f},
                      UnaryCase{18, 2.5f, 2.f}, UnaryCase{18, 3.5f, 4.f}, UnaryCase{18, -0.5f, 0.f},
                      UnaryCase{19, -2.7f, -2.f}, UnaryCase{20, -3.f, -1.f}, UnaryCase{20, 0.f, 0.f},
                      UnaryCase{20, 0.1f, 1.f}, UnaryCase{21, 1.f, 1.7182818f}, UnaryCase{22, 1.f, 1.1752012f},
                      UnaryCase{23, 1.f, 0.8813736f}, UnaryCase{24, 1.f, 1.5430806f}, UnaryCase{25, 2.f, 1.3169579f},
                      UnaryCase{26, 0.5f, 0.5493061f}, UnaryCase{27, 1.f, 0.6931472f}));

// A row for BinaryOp on one pair of values; the same expected result serves both ways of supplying
// the second operand.
struct BinaryCase
{
    // Written as key 0. Rows exist for 0 to 18, and RefusedKeys expects 19 to be rejected.
    int op;
    float a;
    // Becomes either the text of key 2 or a second one-value tensor. Keep it exactly printable
    // with six decimals, or the two forms would compute with different numbers.
    float b;
    float out;
};

void PrintTo(const BinaryCase& c, std::ostream* os)
{
    *os << "op" << c.op << "(" << c.a << ", " << c.b << ")";
}

class BinaryOpTable : public ::testing::TestWithParam<BinaryCase>
{
};

// Each op twice: the scalar form (b from key 2) and two one-value tensors.
TEST_P(BinaryOpTable, ScalarAndTensorFormsAgree)
{
    const BinaryCase& c = GetParam();
    // The longest string the table produces, such as "0=18 1=1 2=5.000000", is about 20
    // characters, so 64 leaves ample room; snprintf would cut a longer one short rather than
    // overrun.
    char keys[64];
    // Key 1=1 switches the layer to the scalar form, which is why the run below passes only one
    // input tensor.
    std::snprintf(keys, sizeof keys, "0=%d 1=1 2=%.6f", c.op, double(c.b));
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("BinaryOp", keys, {tensor({1}, {c.a})}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_NEAR(values(out[0])[0], c.out, 1e-5f * std::max(1.f, std::fabs(c.out))) << "scalar form";

    // Here keys 1 and 2 are left out, so b can only come from the second tensor. The out vector is
    // reused, and the status is asserted again before it is read.
    s = run_layer("BinaryOp", "0=" + std::to_string(c.op), {tensor({1}, {c.a}), tensor({1}, {c.b})}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_NEAR(values(out[0])[0], c.out, 1e-5f * std::max(1.f, std::fabs(c.out))) << "two inputs";
}

// Operands are unequal so that swapped ones show: 1 gives 3 - 2 = 1 and its reversed form 7 gives
// 2 - 3 = -1. The division-like operations differ in rounding. 12 keeps the sign of the first
// operand (-7, 3 gives -1), 15 rounds the quotient down (-7 / 2 gives -4), and 17 subtracts the
// nearest multiple, ties to even: 3 - 2 * 2 = -1 and 5 - 2 * 3 = -1.
INSTANTIATE_TEST_SUITE_P(AllOps, BinaryOpTable,
                         ::testing::Values(BinaryCase{0, 3.f, 2.f, 5.f}, BinaryCase{1, 3.f, 2.f, 1.f},
                                           BinaryCase{2, 3.f, 2.f, 6.f}, BinaryCase{3, 3.f, 2.f, 1.5f},
                                           BinaryCase{4, 3.f, 2.f, 3.f}, BinaryCase{5, 3.f, 2.f, 2.f},
                                           BinaryCase{6, 3.f, 2.f, 9.f}, BinaryCase{7, 3.f, 2.f, -1.f},
                                           BinaryCase{8, 3.f, 2.f, 0.6666667f}, BinaryCase{9, 3.f, 2.f, 8.f},
                                           BinaryCase{10, 3.f, 2.f, 0.9827937f}, BinaryCase{11, 3.f, 2.f, 0.5880026f},
                                           BinaryCase{12, 7.f, 3.f, 1.f}, BinaryCase{12, -7.f, 3.f, -1.f},
                                           BinaryCase{13, 3.f, 7.f, 1.f}, BinaryCase{14, 3.f, 2.f, 3.3132617f},
                                           BinaryCase{15, 7.f, 2.f, 3.f}, BinaryCase{15, -7.f, 2.f, -4.f},
                                           BinaryCase{16, 2.f, 7.f, 3.f}, BinaryCase{17, 3.f, 2.f, -1.f},
                                           BinaryCase{17, 5.f, 3.f, -1.f}, BinaryCase{18, 3.f, 5.f, -1.f}));

// One broadcasting case: the two shapes, the output shape, and for an output position
// (x, y, z, q) the logical indices of the A and B values it combines (worked out from the
// alignment table by hand).
struct BroadcastCase
{
    const char* name;
    // Shapes list the fastest-varying axis first: {w}, {w, h}, {w, h, c} or {w, h, d, c}. The
    // third entry is therefore channels in a 3-D shape but depth in a 4-D one.
    std::vector<int> a;
    std::vector<int> b;
    std::vector<int> out;
    // Returns a position in the flat list that values(a) gives, not a coordinate. For a {3, 2, 4}
    // operand, x=1 y=1 q=2 gives 2 * 6 + 1 * 3 + 1 = 16. An axis along which the operand is
    // repeated is simply left out of the formula.
    std::function<size_t(int, int, int, int)> a_index;
    std::function<size_t(int, int, int, int)> b_index;
};

void PrintTo(const BroadcastCase& c, std::ostream* os)
{
    *os << c.name;
}

class Broadcast : public ::testing::TestWithParam<BroadcastCase>
{
};

// Recomputes each output value from the two operands through the row's index functions, so the
// expected alignment is stated independently of the layer's own broadcasting code.
TEST_P(Broadcast, FollowsTheAlignmentRule)
{
    const BroadcastCase& c = GetParam();
    // Sub, so the operand order shows.
    const nn::Mat a = iota_tensor(c.a, 0.f);
    // A different starting value from A's keeps the two operands distinguishable. Both are read
    // back through values() below, so the check needs no assumption about how they were filled.
    const nn::Mat b = iota_tensor(c.b, 1000.f);
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("BinaryOp", "0=1", {a, b}, out);
    ASSERT_TRUE(s) << s.message();
    // Checked before the loops because they run over the expected shape; with a different output
    // shape, vo[i] could be read past its end.
    ASSERT_EQ(shape(out[0]), c.out);
    // A padded copy is used so that c.out keeps its true number of axes, which the lines below
    // still need to tell 3-D from 4-D.
    std::vector<int> o = c.out;
    // Fills the absent axes with 1, so o[0] to o[3] can be read for any rank and an absent axis
    // loops once.
    o.resize(4, 1);
    // Iterate in logical order over the output's own axes.
    const int W = o[0], H = c.out.size() >= 2 ? o[1] : 1;
    // Together with C this resolves the double meaning of the third entry: {3, 2, 4} loops with
    // D=1 and C=4, {2, 2, 3, 5} with D=3 and C=5, and {3, 2} with both at 1.
    const int D = c.out.size() == 4 ? o[2] : 1;
    const int C = c.out.size() == 4 ? o[3] : (c.out.size() == 3 ? o[2] : 1);
    const std::vector<float> va = values(a), vb = values(b), vo = values(out[0]);
    // Position in vo. It advances with the innermost loop, so the nesting order q, z, y, x must
    // match the order in which values() lists the output, x fastest.
    size_t i = 0;
    // The comparison can be exact because each output is a single float subtraction of the same
    // two operands. The first mismatch ends the case, which avoids one message per element.
    for (int q = 0; q < C; q++)
        for (int z = 0; z < D; z++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++, i++)
                    ASSERT_EQ(vo[i], va[c.a_index(x, y, z, q)] - vb[c.b_index(x, y, z, q)])
                        << "at x=" << x << " y=" << y << " z=" << z << " q=" << q;
}

// A 1-D operand is matched to the outermost axis first and to the width only if that fails: with
// {3, 2, 4}, {4} runs along the channels and {3} along w. For {3, 3} with {3} both would fit, and
// the row reading is expected. In both_sides_repeat each operand has an axis of 1 that the other
// fills: x=2 y=1 q=1 combines A's value 1 * 3 + 2 = 5 with B's value 1 * 2 + 1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, Broadcast,
    ::testing::Values(BroadcastCase{"same_shape",
                                    {3, 2, 2},
                                    {3, 2, 2},
                                    {3, 2, 2},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); }},
                      BroadcastCase{"3d_with_1d_per_channel",
                                    {3, 2, 4},
                                    {4},
                                    {3, 2, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int, int, int, int q) { return size_t(q); }},
                      BroadcastCase{"3d_with_1d_along_w",
                                    {3, 2, 4},
                                    {3},
                                    {3, 2, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int x, int, int, int) { return size_t(x); }},
                      BroadcastCase{"1d_first_with_3d",
                                    {4},
                                    {3, 2, 4},
                                    {3, 2, 4},
                                    [](int, int, int, int q) { return size_t(q); },
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); }},
                      BroadcastCase{"2d_with_1d_per_row",
                                    {3, 2},
                                    {2},
                                    {3, 2},
                                    [](int x, int y, int, int) { return size_t(y * 3 + x); },
                                    [](int, int y, int, int) { return size_t(y); }},
                      BroadcastCase{"2d_with_1d_per_column",
                                    {3, 2},
                                    {3},
                                    {3, 2},
                                    [](int x, int y, int, int) { return size_t(y * 3 + x); },
                                    [](int x, int, int, int) { return size_t(x); }},
                      BroadcastCase{"square_2d_row_reading_wins",
                                    {3, 3},
                                    {3},
                                    {3, 3},
                                    [](int x, int y, int, int) { return size_t(y * 3 + x); },
                                    [](int, int y, int, int) { return size_t(y); }},
                      BroadcastCase{"3d_with_2d_outer_axes",
                                    {2, 3, 4},
                                    {3, 4},
                                    {2, 3, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 2 + x); },
                                    [](int, int y, int, int q) { return size_t(q * 3 + y); }},
                      BroadcastCase{"3d_with_plane",
                                    {3, 2, 4},
                                    {3, 2, 1},
                                    {3, 2, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int x, int y, int, int) { return size_t(y * 3 + x); }},
                      BroadcastCase{"3d_with_per_channel_3d",
                                    {3, 2, 4},
                                    {1, 1, 4},
                                    {3, 2, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int, int, int, int q) { return size_t(q); }},
                      BroadcastCase{"both_sides_repeat",
                                    {3, 1, 2},
                                    {1, 2, 2},
                                    {3, 2, 2},
                                    [](int x, int, int, int q) { return size_t(q * 3 + x); },
                                    [](int, int y, int, int q) { return size_t(q * 2 + y); }},
                      BroadcastCase{"scalar_tensor",
                                    {3, 2, 4},
                                    {1},
                                    {3, 2, 4},
                                    [](int x, int y, int, int q) { return size_t(q * 6 + y * 3 + x); },
                                    [](int, int, int, int) { return size_t(0); }},
                      BroadcastCase{"4d_with_1d_per_channel",
                                    {2, 2, 3, 5},
                                    {5},
                                    {2, 2, 3, 5},
                                    [](int x, int y, int z, int q) { return size_t(((q * 3 + z) * 2 + y) * 2 + x); },
                                    [](int, int, int, int q) { return size_t(q); }},
                      BroadcastCase{"4d_with_2d_to_c_and_d",
                                    {2, 2, 3, 5},
                                    {3, 5},
                                    {2, 2, 3, 5},
                                    [](int x, int y, int z, int q) { return size_t(((q * 3 + z) * 2 + y) * 2 + x); },
                                    [](int, int, int z, int q) { return size_t(q * 3 + z); }},
                      BroadcastCase{"4d_with_3d_to_c_d_h",
                                    {2, 2, 3, 5},
                                    {2, 3, 5},
                                    {2, 2, 3, 5},
                                    [](int x, int y, int z, int q) { return size_t(((q * 3 + z) * 2 + y) * 2 + x); },
                                    [](int, int y, int z, int q) { return size_t((q * 3 + z) * 2 + y); }},
                      BroadcastCase{"3d_first_with_4d",
                                    {2, 3, 5},
                                    {2, 2, 3, 5},
                                    {2, 2, 3, 5},
                                    [](int, int y, int z, int q) { return size_t((q * 3 + z) * 2 + y); },
                                    [](int x, int y, int z, int q) { return size_t(((q * 3 + z) * 2 + y) * 2 + x); }}));

// Covers the two ways a pair can fail: equal ranks whose sizes conflict, and a 1-D operand that
// fits no axis.
TEST(BinaryOp, RefusesShapesThatDoNotBroadcast)
{
    std::vector<nn::Mat> out;
    // Widths 3 and 2 differ and neither is 1, so neither side can be repeated to match the other.
    nn::Status s = run_layer("BinaryOp", "0=0", {iota_tensor({3, 2, 2}), iota_tensor({2, 2, 2})}, out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("broadcast"), std::string::npos) << s.message();
    // Four values match neither the 2 rows nor the width of 3.
    s = run_layer("BinaryOp", "0=0", {iota_tensor({3, 2}), iota_tensor({4})}, out);
    EXPECT_FALSE(s);
}

// Compares two runs with each other, not with a formula; the arithmetic itself is covered by the
// tables above.
TEST(BinaryOp, LargeTensorsGiveTheSameResultOnManyThreads)
{
    // 67 * 61 = 4087 values per channel, an odd number, so loops that step by an even count of
    // values are left with a remainder. In all there are 163480 values to share out.
    const nn::Mat a = iota_tensor({67, 61, 40});
    const nn::Mat b = iota_tensor({40}, 5.f);
    std::vector<nn::Mat> one, many;
    // The empty braces stand where other tests pass a layer's stored weights, and the last
    // argument is the thread count.
    ASSERT_TRUE(run_layer("BinaryOp", "0=2", {a, b}, one, 1, {}, 1));
    ASSERT_TRUE(run_layer("BinaryOp", "0=2", {a, b}, many, 1, {}, 8));
    // Exact equality is fair here: each output is one product, so no sum depends on how the work
    // was split.
    EXPECT_EQ(values(one[0]), values(many[0]));
}

// Small tensors of the sizes mobile networks pass between layers, where a map is shared out
// over several threads: every value must come out as the formula gives it, whatever the thread
// count, both for a whole-tensor product and for a per-channel broadcast.
struct SmallMapCase
{
    const char* name;
    std::vector<int> shape; // w, h, c
    bool per_channel;       // the second operand holds one value per channel
};

void PrintTo(const SmallMapCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmallMaps : public ::testing::TestWithParam<SmallMapCase>
{
};

// The product is checked against values computed here, while HardSwish is checked against its own
// single-threaded run.
TEST_P(SmallMaps, EveryThreadCountGivesTheFormulasBits)
{
    const SmallMapCase& c = GetParam();
    const int w = c.shape[0], h = c.shape[1], ch = c.shape[2];
    const nn::Mat a = iota_tensor(c.shape, -1000.5f);
    // The per-channel form is a 1-D tensor of ch values, which BinaryOp lines up with the
    // outermost axis of the 3-D operand.
    const nn::Mat b = c.per_channel ? iota_tensor({ch}, 0.25f) : iota_tensor(c.shape, 3.125f);
    const std::vector<float> va = values(a), vb = values(b);
    std::vector<float> want(va.size());
    for (size_t i = 0; i < want.size(); i++) {
        // Dividing the flat position by the plane size gives the channel: in a 14 x 14 map, i =
        // 400 gives 400 / 196 = 2, so vb[2] applies.
        const float y = c.per_channel ? vb[i / (size_t(w) * size_t(h))] : vb[i];
        // One float multiplication, the same single rounding the layer should perform, which is
        // what allows a comparison without tolerance.
        want[i] = va[i] * y;
    }
    // The counts include ones that do not divide the channels evenly, such as 7 for 96 channels,
    // and ones larger than the single channel of plane_9x1x1.
    for (int threads : {1, 2, 3, 4, 7}) {
        std::vector<nn::Mat> out;
        ASSERT_TRUE(run_layer("BinaryOp", "0=2", {a, b}, out, 1, {}, threads));
        EXPECT_EQ(values(out[0]), want) << threads << " threads";
        ASSERT_TRUE(run_layer("HardSwish", "", {a}, out, 1, {}, threads));
        // The reference goes into its own vector, since out already holds the multi-threaded
        // result it is compared with.
        std::vector<nn::Mat> one;
        ASSERT_TRUE(run_layer("HardSwish", "", {a}, one, 1, {}, 1));
        EXPECT_EQ(values(out[0]), values(one[0])) << threads << " threads";
    }
}

// The shapes vary the balance between plane size and channel count: 784 values in each of 40
// channels, only 15 in each of 2049, and finally 9 values in a single channel, where there is next
// to nothing to share.
INSTANTIATE_TEST_SUITE_P(Shapes, SmallMaps,
                         ::testing::Values(SmallMapCase{"plane_14x14x96", {14, 14, 96}, false},
                                           SmallMapCase{"per_channel_14x14x96", {14, 14, 96}, true},
                                           SmallMapCase{"per_channel_7x7x576", {7, 7, 576}, true},
                                           SmallMapCase{"per_channel_28x28x40", {28, 28, 40}, true},
                                           SmallMapCase{"plane_5x3x2049", {5, 3, 2049}, false},
                                           SmallMapCase{"plane_9x1x1", {9, 1, 1}, false}));

// A type and a parameter string that must be turned down while loading; there is no input, since
// no row gets as far as a forward run.
struct RefusedCase
{
    const char* name;
    const char* type;
    const char* keys;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedKeys : public ::testing::TestWithParam<RefusedCase>
{
};

// Only loads the layer, which shows that bad parameters are caught before any tensor reaches it.
// Shape errors, which need an input, are tested per layer elsewhere.
TEST_P(RefusedKeys, LoadFailsWithAMessage)
{
    nn::Net net;
    nn::Status s = layer_test::load_layer(net, GetParam().type, GetParam().keys);
    ASSERT_FALSE(s);
    // Looks for one word rather than the full text, so the wording of a message can change as long
    // as it still mentions the layer.
    EXPECT_NE(s.message().find("layer"), std::string::npos) << s.message();
}

// Several rows sit just past a valid range: 28 after the last unary operation, 19 after the last
// binary one, 3 after Eltwise's maximum. Others would lead to a division by zero: HardSigmoid's
// lower bound is -beta / alpha, and a logarithm to base 1 divides by ln 1 = 0. The last row asks
// for scales from a second input together with a stored bias.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedKeys,
    ::testing::Values(RefusedCase{"unary_op_out_of_range", "UnaryOp", "0=28"},
                      RefusedCase{"unary_op_negative", "UnaryOp", "0=-1"},
                      RefusedCase{"binary_op_out_of_range", "BinaryOp", "0=19"},
                      RefusedCase{"binary_op_with_scalar_2", "BinaryOp", "0=0 1=2"},
                      RefusedCase{"eltwise_op_out_of_range", "Eltwise", "0=3"}, RefusedCase{"gelu_mode", "GELU", "0=2"},
                      RefusedCase{"hard_sigmoid_zero_alpha", "HardSigmoid", "0=0.0"},
                      RefusedCase{"log_base_one", "Log", "0=1.0"}, RefusedCase{"prelu_no_slopes", "PReLU", "0=0"},
                      RefusedCase{"batchnorm_negative_channels", "BatchNorm", "0=-4"},
                      RefusedCase{"bias_no_size", "Bias", ""}, RefusedCase{"scale_negative_size", "Scale", "0=-5"},
                      RefusedCase{"scale_input_with_bias", "Scale", "0=-233 1=1"}));

// The operands are small and exactly representable, so all but the coefficient run compare with
// plain equality.
TEST(Eltwise, ProductSumWithCoefficientsAndMax)
{
    const nn::Mat a = tensor({2, 1, 2}, {1.f, -2.f, 3.f, 4.f});
    const nn::Mat b = tensor({2, 1, 2}, {2.f, 5.f, -1.f, 0.5f});
    const nn::Mat c = tensor({2, 1, 2}, {0.f, 1.f, 1.f, 1.f});
    std::vector<nn::Mat> out;
    ASSERT_TRUE(run_layer("Eltwise", "0=0", {a, b}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{2.f, -10.f, -3.f, 2.f}));
    // Sums any number of inputs, here three: the second value is -2 + 5 + 1 = 4.
    ASSERT_TRUE(run_layer("Eltwise", "0=1", {a, b, c}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{3.f, 4.f, 3.f, 5.5f}));
    // Key -23301 carries an array whose first number is its length, followed by one coefficient
    // per input in input order. First value: 0.5 * 1 - 1.5 * 2 + 2 * 0 = -2.5.
    ASSERT_TRUE(run_layer("Eltwise", "0=1 -23301=3,0.5,-1.5,2.0", {a, b, c}, out));
    expect_values_near(values(out[0]), {-2.5f, -6.5f, 5.f, 3.25f});
    ASSERT_TRUE(run_layer("Eltwise", "0=2", {a, b}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{2.f, 5.f, 3.f, 4.f}));
}

TEST(Eltwise, RefusesMismatchedShapesAndCoefficientCounts)
{
    std::vector<nn::Mat> out;
    // The channel counts 2 and 3 differ; Eltwise needs matching shapes.
    EXPECT_FALSE(run_layer("Eltwise", "0=1", {iota_tensor({2, 2, 2}), iota_tensor({2, 2, 3})}, out));
    // The shapes agree this time, so the refusal comes from giving three coefficients for two
    // inputs.
    EXPECT_FALSE(run_layer("Eltwise", "0=1 -23301=3,1.0,1.0,1.0", {iota_tensor({2}), iota_tensor({2})}, out));
}

// Key 0 is the number of stored slopes: 1 shares a slope over the whole tensor, otherwise it has
// to equal the channels, or the rows of a 2-D input.
TEST(PReLU, PerChannelAndSharedSlopes)
{
    const nn::Mat in = tensor({2, 1, 2}, {-1.f, 2.f, -3.f, 4.f});
    std::vector<nn::Mat> out;
    ASSERT_TRUE(run_layer("PReLU", "0=2", {in}, out, 1, layer_test::raw_floats({0.5f, 0.1f})));
    // Slopes touch only the negative values: -1 * 0.5 = -0.5 in channel 0 and -3 * 0.1 = -0.3 in
    // channel 1, while 2 and 4 pass unchanged.
    expect_values_near(values(out[0]), {-0.5f, 2.f, -0.3f, 4.f});
    ASSERT_TRUE(run_layer("PReLU", "0=1", {in}, out, 1, layer_test::raw_floats({0.25f})));
    expect_values_near(values(out[0]), {-0.25f, 2.f, -0.75f, 4.f});
    // 2-D: one slope per row.
    ASSERT_TRUE(run_layer("PReLU", "0=2", {tensor({2, 2}, {-1.f, -1.f, -1.f, 1.f})}, out, 1,
                          layer_test::raw_floats({2.f, 3.f})));
    expect_values_near(values(out[0]), {-2.f, -2.f, -3.f, 1.f});
    // Three slopes fit neither the shared form nor an input of two channels.
    EXPECT_FALSE(run_layer("PReLU", "0=3", {in}, out, 1, layer_test::raw_floats({1.f, 1.f, 1.f})));
}

TEST(BatchNorm, FoldsStatisticsPerChannel)
{
    // slope, mean, variance, bias per channel; eps 0 with a zero variance uses 0.0001 as the root.
    const std::vector<uint8_t> w = layer_test::raw_floats({2.f, 1.f, 1.f, 0.f, 4.f, 0.f, 3.f, 5.f});
    // The weights are grouped by statistic, not by channel: slopes 2 and 1, means 1 and 0,
    // variances 4 and 0, biases 3 and 5.
    std::vector<nn::Mat> out;
    ASSERT_TRUE(run_layer("BatchNorm", "0=2 1=0.0", {tensor({2, 1, 2}, {1.f, 5.f, 2.f, 3.f})}, out, 1, w));
    // ch0: (x - 1) * 2 / 2 + 3; ch1: zero variance -> (x - 0) / 0.0001 + 5
    expect_values_near(values(out[0]), {3.f, 7.f, 20005.f, 30005.f});
    // 1-D: the element is the channel.
    ASSERT_TRUE(run_layer("BatchNorm", "0=2 1=0.0", {tensor({2}, {1.f, 0.f})}, out, 1, w));
    // Each element uses its own channel's statistics: (1 - 1) * 2 / 2 + 3 = 3 and (0 - 0) / 0.0001
    // + 5 = 5.
    expect_values_near(values(out[0]), {3.f, 5.f});
    EXPECT_FALSE(run_layer("BatchNorm", "0=2", {tensor({3}, {1.f, 0.f, 1.f})}, out, 1, w));
}

TEST(Scale, StoredScalesWithBiasAndScalesFromASecondInput)
{
    const nn::Mat in = tensor({2, 1, 2}, {1.f, 2.f, 3.f, 4.f});
    std::vector<nn::Mat> out;
    // Key 1=1 adds a bias, stored after all the scales: scales 2 and -1, then biases 0.5 and 1.
    // The first value becomes 1 * 2 + 0.5 = 2.5 and the third 3 * -1 + 1 = -2.
    ASSERT_TRUE(run_layer("Scale", "0=2 1=1", {in}, out, 1, layer_test::raw_floats({2.f, -1.f, 0.5f, 1.f})));
    expect_values_near(values(out[0]), {2.5f, 4.5f, -2.f, -3.f});
    // A size of -233 means the scales arrive as a second input, so no weights are passed. Channel
    // 0 is multiplied by 10 and channel 1 by 100.
    ASSERT_TRUE(run_layer("Scale", "0=-233", {in, tensor({2}, {10.f, 100.f})}, out));
    expect_values_near(values(out[0]), {10.f, 20.f, 300.f, 400.f});
    // Three scales cannot be assigned to two channels.
    EXPECT_FALSE(run_layer("Scale", "0=-233", {in, tensor({3}, {1.f, 1.f, 1.f})}, out));
}

TEST(Bias, PerChannelOn3DAndFirstValueOn2D)
{
    std::vector<nn::Mat> out;
    ASSERT_TRUE(run_layer("Bias", "0=2", {tensor({2, 1, 2}, {1.f, 2.f, 3.f, 4.f})}, out, 1,
                          layer_test::raw_floats({10.f, 20.f})));
    EXPECT_EQ(values(out[0]), (std::vector<float>{11.f, 12.f, 23.f, 24.f}));
    // A 2-D input gets the first stored value everywhere, so 20 goes unused and the second row
    // becomes 13 and 14. This differs from PReLU, which applies one stored value per row.
    ASSERT_TRUE(
        run_layer("Bias", "0=2", {tensor({2, 2}, {1.f, 2.f, 3.f, 4.f})}, out, 1, layer_test::raw_floats({10.f, 20.f})));
    EXPECT_EQ(values(out[0]), (std::vector<float>{11.f, 12.f, 13.f, 14.f}));
}

TEST(Elementwise, LayersNeverModifyTheirInput)
{
    // Holds a negative, a zero and a positive value so that each layer tried would change at least
    // one of them: ReLU and AbsVal the -1, Sigmoid and TanH more than that. A write into the input
    // could not go unnoticed.
    const nn::Mat in = tensor({3}, {-1.f, 0.f, 2.f});
    std::vector<nn::Mat> out;
    for (const char* type : {"ReLU", "Sigmoid", "TanH", "AbsVal"}) {
        ASSERT_TRUE(run_layer(type, "", {in}, out));
        EXPECT_EQ(values(in), (std::vector<float>{-1.f, 0.f, 2.f})) << type;
    }
}

// Asks only whether each name is registered, without creating or running a layer. It includes
// shape and normalisation layers that have no other test in this group.
TEST(Registry, KnowsEveryElementwiseShapeAndNormalisationType)
{
    // An EXPECT inside the loop lets one run report all the names that are absent, and the
    // streamed type says which they are.
    for (const char* type :
         {"ReLU",      "PReLU",     "Clip",    "Sigmoid",   "Swish",      "HardSigmoid",    "HardSwish",
          "GELU",      "Mish",      "ELU",     "SELU",      "TanH",       "Softplus",       "Erf",
          "AbsVal",    "Threshold", "Exp",     "Log",       "Power",      "UnaryOp",        "BinaryOp",
          "Eltwise",   "Reduction", "Softmax", "LayerNorm", "GroupNorm",  "InstanceNorm",   "Normalize",
          "BatchNorm", "Scale",     "Bias",    "Padding",   "Concat",     "Slice",          "Crop",
          "Permute",   "Reshape",   "Flatten", "Squeeze",   "ExpandDims", "ShuffleChannel", "PixelShuffle",
          "Reorg",     "Interp"})
        EXPECT_TRUE(nn::is_layer_supported(type)) << type;
}

} // namespace

// The hand-vectorised kernels on every instruction set the processor runs, against plain
// references computed in double: the float exp (ulp over a sweep of the floats where it is
// finite), the Swish and Sigmoid layers, and the fully connected product on half-float weights
// (the conversions, the product, and the InnerProduct layer fed a half-float weights file).
#include "isa_printing.h"
#include "layer_test_util.h"
#include "nn/half.h"
#include "nn/layers/vector_math.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/half_gemv.h"
#include "tests/nn/float_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using layer_test::run_layer;
using layer_test::tensor;
using layer_test::values;

namespace {

using nn_test::bits_of;

using nn::ops::Isa;

const std::vector<Isa> all_isas = {Isa::plain, Isa::avx2, Isa::avx512};

std::string isa_case_name(const ::testing::TestParamInfo<Isa>& param_info)
{
    return nn::ops::isa_name(param_info.param);
}

// Runs the test body with the loops of one instruction set; skips the sets this CPU lacks.
class OnEachIsa : public ::testing::TestWithParam<Isa>
{
protected:
    void SetUp() override
    {
        if (!nn::ops::force_isa(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(GetParam()) << " loops";
    }
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

float float_from_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// |got - exact| in units of the float spacing at the exact value.
double ulp_error(float got, double exact)
{
    const float rounded = float(exact);
    const double ulp = double(std::nextafter(rounded, std::numeric_limits<float>::infinity())) - double(rounded);
    return std::fabs(double(got) - exact) / ulp;
}

// ---------------------------------------------------------------- exp_float

// exp_float of every value, in the form the active instruction set's Swish and Sigmoid use.
#if defined(NN_EXP_FLOAT_VECTORS)
NN_TARGET_AVX512 void exp_avx512(const float* x, float* y, size_t n)
{
    for (size_t i = 0; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, nn::exp_float_avx512(_mm512_loadu_ps(x + i)));
}

NN_TARGET_AVX2 void exp_avx2(const float* x, float* y, size_t n)
{
    for (size_t i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, nn::exp_float_avx2(_mm256_loadu_ps(x + i)));
}
#endif

// n must be a multiple of 16.
void exp_active(const float* x, float* y, size_t n)
{
#if defined(NN_EXP_FLOAT_VECTORS)
    switch (nn::ops::active_isa()) {
    case Isa::avx512:
        return exp_avx512(x, y, n);
    case Isa::avx2:
        return exp_avx2(x, y, n);
    default:
        break;
    }
#endif
    for (size_t i = 0; i < n; i++)
        y[i] = nn::exp_float(x[i]);
}

class ExpFloat : public OnEachIsa
{
};

// Every 61st float of [-87, 88.37] (about 36 million values; an exhaustive run over all of them
// measured at most 1.29 ulp on every path).
TEST_P(ExpFloat, WithinOnePointFiveUlpWhereFinite)
{
    struct Range
    {
        uint32_t first, last;
    };
    const Range ranges[] = {{bits_of(-0.f), bits_of(-87.f)}, {bits_of(0.f), bits_of(88.37f)}};
    constexpr uint32_t stride = 61;
    constexpr size_t block = 4096;
    std::vector<float> x(block), y(block);
    double worst = 0;
    float worst_x = 0;
    for (const Range& r : ranges) {
        for (uint64_t b = r.first; b <= r.last;) {
            size_t n = 0;
            for (; n < block && b <= r.last; n++, b += stride)
                x[n] = float_from_bits(uint32_t(b));
            for (size_t i = n; i < block; i++)
                x[i] = 0.f;
            exp_active(x.data(), y.data(), block);
            for (size_t i = 0; i < n; i++) {
                const double e = ulp_error(y[i], std::exp(double(x[i])));
                if (!(e <= worst)) {
                    worst = e;
                    worst_x = x[i];
                }
            }
        }
    }
    EXPECT_LE(worst, 1.5) << "at x = " << worst_x;
}

// The ends of the range as documented: clamped below -87, infinite from 88.38, NaN kept.
TEST_P(ExpFloat, EdgesOfTheRange)
{
    std::vector<float> x = {0.f,
                            -0.f,
                            1.f,
                            -87.f,
                            -87.5f,
                            -1000.f,
                            -std::numeric_limits<float>::infinity(),
                            88.37f,
                            88.38f,
                            89.f,
                            1000.f,
                            std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -1e-30f};
    x.resize(16, 0.f);
    std::vector<float> y(x.size());
    exp_active(x.data(), y.data(), x.size());
    EXPECT_EQ(y[0], 1.f);
    EXPECT_EQ(y[1], 1.f);
    EXPECT_LE(ulp_error(y[2], 2.718281828459045), 1.5);
    const float at_clamp = y[3];
    EXPECT_LE(ulp_error(at_clamp, std::exp(-87.0)), 1.5);
    EXPECT_EQ(y[4], at_clamp) << "clamped to exp(-87)";
    EXPECT_EQ(y[5], at_clamp);
    EXPECT_EQ(y[6], at_clamp);
    EXPECT_LE(ulp_error(y[7], std::exp(double(88.37f))), 1.5);
    EXPECT_TRUE(std::isinf(y[8]) && y[8] > 0);
    EXPECT_TRUE(std::isinf(y[9]) && y[9] > 0);
    EXPECT_TRUE(std::isinf(y[10]) && y[10] > 0);
    EXPECT_TRUE(std::isinf(y[11]) && y[11] > 0);
    EXPECT_TRUE(std::isnan(y[12]));
    EXPECT_EQ(y[13], 1.f);
}

INSTANTIATE_TEST_SUITE_P(Isas, ExpFloat, ::testing::ValuesIn(all_isas), isa_case_name);

// ---------------------------------------------------------------- Swish and Sigmoid layers

double swish_reference(double x)
{
    return x / (1.0 + std::exp(-x));
}

double sigmoid_reference(double x)
{
    x = std::min(std::max(x, -88.3762626647949), 88.3762626647949);
    return 1.0 / (1.0 + std::exp(-x));
}

struct SmoothCase
{
    const char* name;
    const char* type;
    double (*reference)(double);
};

void PrintTo(const SmoothCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmoothActivation : public ::testing::TestWithParam<std::tuple<SmoothCase, Isa>>
{
protected:
    void SetUp() override
    {
        if (!nn::ops::force_isa(std::get<1>(GetParam())))
            GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(std::get<1>(GetParam())) << " loops";
    }
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

// A 3-D tensor whose rows are not a multiple of any vector width (partial vectors and gaps
// between channels), values over the whole interesting range and beyond.
TEST_P(SmoothActivation, MatchesTheFormulaInDouble)
{
    const SmoothCase& c = std::get<0>(GetParam());
    const int w = 67, h = 5, channels = 3;
    std::vector<float> in(size_t(w) * h * channels);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> wide(-95.f, 95.f);
    std::normal_distribution<float> usual(0.f, 4.f);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = i % 3 == 0 ? wide(rng) : usual(rng);
    const float edges[] = {0.f,
                           -0.f,
                           1e-30f,
                           -1e-30f,
                           87.f,
                           -87.f,
                           88.3762626647949f,
                           -88.3762626647949f,
                           88.5f,
                           -88.5f,
                           89.f,
                           -89.f,
                           200.f,
                           -200.f,
                           16.f,
                           -16.f,
                           std::numeric_limits<float>::quiet_NaN()};
    std::copy(std::begin(edges), std::end(edges), in.begin());

    std::vector<nn::Mat> out;
    nn::Status s = run_layer(c.type, "", {tensor({w, h, channels}, in)}, out);
    ASSERT_TRUE(s) << s.message();
    const std::vector<float> got = values(out[0]);
    ASSERT_EQ(got.size(), in.size());
    for (size_t i = 0; i < in.size(); i++) {
        const double want = c.reference(double(in[i]));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got[i])) << "x = " << in[i] << " gave " << got[i];
            continue;
        }
        // A few ulp relative. Beyond the exp's range only absolutely: Swish of x below -88.38 is
        // -0 (exp(-x) is infinite in float) where the exact value is at most 3.7e-37 in size.
        const double bound = 4.8e-7 * std::fabs(want) + 1e-36;
        EXPECT_NEAR(double(got[i]), want, bound) << "x = " << in[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, SmoothActivation,
                         ::testing::Combine(::testing::Values(SmoothCase{"swish", "Swish", swish_reference},
                                                              SmoothCase{"sigmoid", "Sigmoid", sigmoid_reference}),
                                            ::testing::ValuesIn(all_isas)),
                         [](const ::testing::TestParamInfo<SmoothActivation::ParamType>& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    nn::ops::isa_name(std::get<1>(param_info.param));
                         });

// ---------------------------------------------------------------- half floats

class HalfConversion : public OnEachIsa
{
};

// All 65536 patterns against the bit-by-bit conversion of nn/half.h.
TEST_P(HalfConversion, EveryPatternToFloat)
{
    std::vector<uint16_t> halves(65536);
    for (size_t i = 0; i < halves.size(); i++)
        halves[i] = uint16_t(i);
    std::vector<float> floats(halves.size());
    nn::ops::halves_to_floats(halves.data(), floats.data(), floats.size());
    for (size_t i = 0; i < halves.size(); i++) {
        const float want = nn::half_to_float(halves[i]);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(floats[i])) << "half 0x" << std::hex << i;
        else
            EXPECT_EQ(bits_of(floats[i]), bits_of(want)) << "half 0x" << std::hex << i;
    }
}

// Floats that came from halves go back to the same halves; others round as float_to_half.
TEST_P(HalfConversion, FloatsBackToHalves)
{
    std::vector<float> floats;
    std::vector<uint16_t> want;
    for (uint32_t h = 0; h < 65536; h++) {
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0)
            continue; // NaN: only its NaN-ness is kept
        floats.push_back(nn::half_to_float(uint16_t(h)));
        want.push_back(uint16_t(h));
    }
    for (float f : {1.0004883f, 65520.f, 1e-8f, -3.0000001e-5f, 100000.f, 0.33333334f}) {
        floats.push_back(f);
        want.push_back(nn::float_to_half(f));
    }
    std::vector<uint16_t> got(floats.size());
    nn::ops::floats_to_halves(floats.data(), got.data(), got.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], want[i]) << "float " << floats[i];
}

INSTANTIATE_TEST_SUITE_P(Isas, HalfConversion, ::testing::ValuesIn(all_isas), isa_case_name);

// Random half weights with a few subnormal and zero ones.
std::vector<uint16_t> random_halves(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.f, 0.5f);
    std::vector<uint16_t> h(n);
    for (size_t i = 0; i < n; i++)
        h[i] = nn::float_to_half(d(rng));
    const uint16_t specials[] = {0x0001, 0x03FF, 0x8200, 0x0000, 0x8000, 0x7BFF};
    for (size_t i = 0; i < n && i < 6; i++)
        h[(i * 7919) % n] = specials[i];
    return h;
}

std::vector<float> random_floats(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.f, 1.f);
    std::vector<float> v(n);
    for (float& f : v)
        f = d(rng);
    return v;
}

struct GemvShape
{
    int m, k;
};

void PrintTo(const GemvShape& c, std::ostream* os)
{
    *os << c.m << "x" << c.k;
}

class HalfGemv : public ::testing::TestWithParam<std::tuple<GemvShape, Isa>>
{
protected:
    void SetUp() override
    {
        if (!nn::ops::force_isa(std::get<1>(GetParam())))
            GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(std::get<1>(GetParam())) << " loops";
    }
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

// Rows of a submatrix (row stride wider than k), odd row counts and lengths.
TEST_P(HalfGemv, MatchesTheProductInDouble)
{
    const GemvShape shape = std::get<0>(GetParam());
    const size_t lda = size_t(shape.k) + 3;
    const std::vector<uint16_t> w = random_halves(size_t(shape.m) * lda, 11);
    const std::vector<float> x = random_floats(size_t(shape.k), 12);
    std::vector<float> y(size_t(shape.m) + 1, 12345.f);
    nn::ops::gemv_half(shape.m, shape.k, w.data(), lda, x.data(), y.data());
    for (int o = 0; o < shape.m; o++) {
        double sum = 0, magnitude = 0;
        for (int i = 0; i < shape.k; i++) {
            const double p = double(nn::half_to_float(w[size_t(o) * lda + size_t(i)])) * x[size_t(i)];
            sum += p;
            magnitude += std::fabs(p);
        }
        // float32 sums in some order: at most about k roundings of the partial sums.
        EXPECT_NEAR(y[size_t(o)], sum, double(shape.k + 2) * 6e-8 * magnitude + 1e-30) << "row " << o;
    }
    EXPECT_EQ(y[size_t(shape.m)], 12345.f) << "wrote past the last output";
}

INSTANTIATE_TEST_SUITE_P(Shapes, HalfGemv,
                         ::testing::Combine(::testing::Values(GemvShape{1, 1}, GemvShape{3, 15}, GemvShape{4, 16},
                                                              GemvShape{5, 17}, GemvShape{7, 33}, GemvShape{16, 128},
                                                              GemvShape{13, 1000}),
                                            ::testing::ValuesIn(all_isas)),
                         [](const ::testing::TestParamInfo<HalfGemv::ParamType>& param_info) {
                             const GemvShape s = std::get<0>(param_info.param);
                             return std::to_string(s.m) + "x" + std::to_string(s.k) + "_" +
                                    nn::ops::isa_name(std::get<1>(param_info.param));
                         });

// ---------------------------------------------------------------- InnerProduct on half weights

struct HalfInnerCase
{
    const char* name;
    std::vector<int> input_shape; // {k} for a vector, {k, rows} for rows
    int activation;               // key 9
};

void PrintTo(const HalfInnerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HalfInnerProduct : public ::testing::TestWithParam<std::tuple<HalfInnerCase, Isa>>
{
protected:
    void SetUp() override
    {
        if (!nn::ops::force_isa(std::get<1>(GetParam())))
            GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(std::get<1>(GetParam())) << " loops";
    }
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

// The weights file stores W as half floats (tag 0x01306B47, padded to 4 bytes) and the bias as
// float32; the reference sums in double from the same halves.
TEST_P(HalfInnerProduct, MatchesTheFormulaInDouble)
{
    const HalfInnerCase& c = std::get<0>(GetParam());
    const int k = c.input_shape[0];
    const int rows = c.input_shape.size() > 1 ? c.input_shape[1] : 1;
    const int outputs = 37;
    const std::vector<uint16_t> w = random_halves(size_t(outputs) * k, 21);
    const std::vector<float> bias = random_floats(size_t(outputs), 22);
    const std::vector<float> x = random_floats(size_t(k) * rows, 23);
    nn_test::Bytes bytes;
    bytes.u32(0x01306B47);
    for (uint16_t h : w)
        bytes.u16(h);
    if (w.size() % 2)
        bytes.u16(0);
    for (float b : bias)
        bytes.f32(b);
    const std::string keys =
        "0=" + std::to_string(outputs) + " 1=1 2=" + std::to_string(outputs * k) + " 9=" + std::to_string(c.activation);

    std::vector<nn::Mat> out;
    nn::Status s = run_layer("InnerProduct", keys, {tensor(c.input_shape, x)}, out, 1, bytes.data);
    ASSERT_TRUE(s) << s.message();
    const std::vector<float> got = values(out[0]);
    ASSERT_EQ(got.size(), size_t(outputs) * rows);
    for (int r = 0; r < rows; r++) {
        for (int o = 0; o < outputs; o++) {
            double sum = bias[size_t(o)], magnitude = std::fabs(bias[size_t(o)]);
            for (int i = 0; i < k; i++) {
                const double p = double(nn::half_to_float(w[size_t(o) * k + size_t(i)])) * x[size_t(r) * k + size_t(i)];
                sum += p;
                magnitude += std::fabs(p);
            }
            double bound = double(k + 2) * 6e-8 * magnitude;
            if (c.activation == 1)
                sum = sum > 0 ? sum : 0;
            if (c.activation == 4) {
                sum = 1.0 / (1.0 + std::exp(-sum)); // its slope is at most 1/4
                bound = bound / 4 + 4.8e-7 * sum;
            }
            EXPECT_NEAR(got[size_t(r) * outputs + size_t(o)], sum, bound + 1e-30) << "row " << r << " output " << o;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HalfInnerProduct,
                         ::testing::Combine(::testing::Values(HalfInnerCase{"vector", {75}, 0},
                                                              HalfInnerCase{"vector_relu", {75}, 1},
                                                              HalfInnerCase{"vector_sigmoid", {75}, 4},
                                                              HalfInnerCase{"three_rows_sigmoid", {75, 3}, 4},
                                                              HalfInnerCase{"six_rows", {75, 6}, 0}),
                                            ::testing::ValuesIn(all_isas)),
                         [](const ::testing::TestParamInfo<HalfInnerProduct::ParamType>& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    nn::ops::isa_name(std::get<1>(param_info.param));
                         });

} // namespace

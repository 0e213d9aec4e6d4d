// The answer of a model must not depend on how many threads computed it, nor on which thread
// ran which piece: the worker pool hands pieces out by ranges and lets idle threads take
// pieces of the others, so the same piece lands on another thread from run to run. The
// one-thread run, which never enters the pool, is the oracle; every other thread count must
// give the same bits, run after run on one net (its tensor buffers reused).
//
// Every instruction set is held to this on the conformance models below. On the plain set the
// fully connected layers' float weights go to OpenBLAS's gemv, which takes rows in groups: a
// block of outputs cut at another row summed its last rows in another order (every model below
// with a fully connected layer differed at some thread count), so the blocks start at
// multiples of 16 rows; the matrix products on OpenBLAS's sgemm (Gemm, as in tiny_convnext) at
// multiples of 24 rows.
#include "nn/net.h"
#include "nn/ops/blas.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn_test_util.h"
#include "tests/nn/float_bits.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using nn_test::bits_of;

std::vector<float> dense(const nn::Mat& m)
{
    std::vector<float> values(m.total());
    m.copy_to_dense(values.data());
    return values;
}

// The index of the first value whose bits differ, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        if (bits_of(a[i]) != bits_of(b[i]))
            return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

using Param = std::tuple<const char*, nn::ops::Isa>;

// The side of the square three-channel input of a conformance model.
int input_side(const std::string& name)
{
    return name == "tiny_convnext" ? 64 : 224;
}

class ThreadCount : public ::testing::TestWithParam<Param>
{
protected:
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

TEST_P(ThreadCount, SameBitsOnEveryThreadCount)
{
    const std::string name = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    const std::string stem = "nn-conformance/" + name;
    TARNOVEL_GTEST_DATA(param, stem + ".param");
    TARNOVEL_GTEST_DATA(bin, stem + ".bin");
    TARNOVEL_GTEST_DATA(input_file, stem + ".input.bin");
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(isa) << " loops";
    nn::Net net;
    const nn::Status loaded = nn_test::load_net_files(net, param, bin);
    ASSERT_TRUE(loaded) << loaded.message();
    const std::string bytes = test_support::read_file(input_file).value_or("");
    const int side = input_side(name);
    ASSERT_EQ(bytes.size(), size_t(side) * side * 3 * sizeof(float)) << input_file;
    nn::Mat in(side, side, 3);
    std::vector<float> input(bytes.size() / sizeof(float));
    std::memcpy(input.data(), bytes.data(), bytes.size());
    in.copy_from_dense(input.data());

    auto run = [&](int threads, nn::Mat& out) {
        nn::Extractor ex = net.create_extractor();
        ex.set_num_threads(threads);
        nn::Status st = ex.input("in0", in);
        if (st)
            st = ex.extract("out0", out);
        return st;
    };
    nn::Mat first;
    nn::Status s = run(1, first);
    ASSERT_TRUE(s) << s.message();
    const std::vector<float> oracle = dense(first);
    ASSERT_FALSE(oracle.empty());
    for (int threads : {2, 3, 4, 7, 4}) {
        nn::Mat out;
        s = run(threads, out);
        ASSERT_TRUE(s) << s.message();
        const long at = first_difference(dense(out), oracle);
        EXPECT_EQ(at, -1) << threads << " threads: the value at " << at << " differs from the one-thread run";
    }
    // The first result is the caller's own: later runs reusing the buffers did not touch it.
    EXPECT_EQ(first_difference(dense(first), oracle), -1) << "a later run wrote into an earlier result";
}

// The blocks a product's rows are cut into for threads start where one call over all rows
// would be at the same point of the library's row groups, cover every row once, and none is
// empty as long as there are no more parts than blocks.
TEST(BlasRows, BlocksStartAtMultiplesOfTheRowBlock)
{
    const struct
    {
        int total, block, parts;
    } cases[] = {{1000, 16, 4}, {1000, 16, 3}, {1000, 16, 7}, {1000, 16, 63}, {1001, 16, 5},
                 {16, 16, 1},   {17, 16, 2},   {48, 16, 3},   {1280, 16, 15}, {256, 24, 2},
                 {256, 24, 11}, {197, 24, 4},  {24, 24, 1},   {25, 24, 2},    {4096, 24, 15}};
    for (const auto& c : cases) {
        ASSERT_LE(c.parts, nn::ops::blas_row_blocks(c.total, c.block)) << c.total << " rows by " << c.block;
        int next = 0;
        for (int part = 0; part < c.parts; part++) {
            int begin = -1, end = -1;
            nn::ops::split_blas_rows(c.total, c.block, c.parts, part, begin, end);
            EXPECT_EQ(begin, next) << c.total << " rows in " << c.parts << ", part " << part;
            EXPECT_EQ(begin % c.block, 0) << c.total << " rows in " << c.parts << ", part " << part;
            EXPECT_LT(begin, end) << c.total << " rows in " << c.parts << ", part " << part;
            next = end;
        }
        EXPECT_EQ(next, c.total) << c.total << " rows in " << c.parts;
    }
}

std::string param_name(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param)) + "_" + nn::ops::isa_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Models, ThreadCount,
    ::testing::Combine(::testing::Values("resnet18", "efficientnet_b0", "mobilenet_v2", "mobilenet_v3_small",
                                         "shufflenet_v2_x0_5", "squeezenet1_1", "tiny_convnext"),
                       ::testing::Values(nn::ops::Isa::avx512, nn::ops::Isa::avx2, nn::ops::Isa::plain)),
    param_name);

} // namespace

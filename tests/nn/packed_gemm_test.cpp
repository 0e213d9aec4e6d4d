// Tests of the packed matrix product: every block edge (rows not a multiple of the row panel,
// columns not a multiple of the column panel, half-width last panels, sub-ranges of both)
// against a plain triple loop.
#include "nn/ops/packed_gemm.h"

#include "nn/ops/cpu_dispatch.h"
#include "tests/nn/float_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using nn_test::bits_of;

// Multiplies random matrices with gemm_packed and checks each output element against a triple loop
// summed in double. Both parameterised tests take the same table row: they fill A and B from a
// fixed seed, pack them with pack_a and pack_b, compute the row's range, then walk the whole
// output. Elements outside the range must still hold a marker value. The second test adds bias and
// clamp and repeats the work for each instruction set that can be forced. There B has to be packed
// after the set is forced, because its panel width follows from it.
struct ProductCase
{
    const char* name;
    int m, n, k;
    // Ranges are half-open: m0 = 6 and m1 = 17 on 20 rows computes rows 6 to 16 and must leave the
    // other nine alone.
    int m0, m1, n0, n1; // the range computed; m1 / n1 = -1 for all
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const ProductCase& c, std::ostream* os)
{
    *os << c.name;
}

// Both tests hang on this one fixture, so a row added to the table runs through both.
class PackedProduct : public ::testing::TestWithParam<ProductCase>
{
};

// Calls gemm_packed without a GemmStore, so this pins the default: the plain product, with no bias
// and no clamp.
TEST_P(PackedProduct, MatchesThePlainProduct)
{
    const ProductCase& c = GetParam();
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    // In the zero_depth row k is 0 and both matrices are empty. The product is then all zeros, so
    // the range must be overwritten with 0 and not left as it was.
    std::vector<float> a(size_t(c.m) * c.k), b(size_t(c.k) * c.n);
    for (float& x : a)
        x = normal(rng);
    for (float& x : b)
        x = normal(rng);
    nn::ops::PackedMatrix pa;
    nn::ops::pack_a(a.data(), c.k, c.m, c.k, pa);
    std::vector<float> bp(nn::ops::packed_b_size(c.k, c.n));
    nn::ops::pack_b(b.data(), c.n, c.k, c.n, bp.data());
    // A whole number this small is exact in float, so the check outside the range can use
    // equality.
    const float untouched = -12345.f;
    std::vector<float> out(size_t(c.m) * c.n, untouched);
    const int m1 = c.m1 < 0 ? c.m : c.m1;
    const int n1 = c.n1 < 0 ? c.n : c.n1;
    // out is the full m by n matrix with a row stride of n. The range picks elements in place; it
    // does not write a compact block at the start of out.
    nn::ops::gemm_packed(pa, c.m0, m1, bp.data(), c.n, c.n0, n1, out.data(), size_t(c.n));
    for (int i = 0; i < c.m; i++)
        for (int j = 0; j < c.n; j++) {
            const float got = out[size_t(i) * c.n + j];
            if (i < c.m0 || i >= m1 || j < c.n0 || j >= n1) {
                EXPECT_EQ(got, untouched) << "outside the range at " << i << "," << j;
                continue;
            }
            double sum = 0.0;
            for (int p = 0; p < c.k; p++)
                sum += double(a[size_t(i) * c.k + p]) * b[size_t(p) * c.n + j];
            // The tolerance grows with the square root of the depth, as rounding errors partly
            // cancel: 700 terms allow about 0.0026 plus the relative part. At depth 0 it is 0, so
            // the result must be exactly zero.
            EXPECT_NEAR(got, sum, 1e-4 * std::sqrt(double(c.k)) + 1e-5 * std::fabs(sum)) << "at " << i << "," << j;
        }
}

// The product stored with each bias and clamp, on every instruction set this processor runs.
TEST_P(PackedProduct, StoreWithBiasAndClampMatchesThePlainProduct)
{
    const ProductCase& c = GetParam();
    std::mt19937 rng(11);
    std::normal_distribution<float> normal;
    const size_t ldb = size_t(c.n);
    std::vector<float> a(size_t(c.m) * c.k), b(size_t(c.k) * ldb);
    std::vector<float> bias(size_t(c.m));
    for (float& x : a)
        x = normal(rng);
    for (int p = 0; p < c.k; p++)
        for (int j = 0; j < c.n; j++)
            b[size_t(p) * ldb + j] = normal(rng);
    for (float& x : bias)
        x = normal(rng);
    nn::ops::PackedMatrix pa;
    // A is packed once and reused under each forced set. That works only while the layout of A
    // does not depend on the instruction set.
    nn::ops::pack_a(a.data(), c.k, c.m, c.k, pa);
    const int m1 = c.m1 < 0 ? c.m : c.m1;
    const int n1 = c.n1 < 0 ? c.n : c.n1;
    struct Store
    {
        const char* name;
        nn::ops::GemmStore::Clamp clamp;
    };
    for (nn::ops::Isa isa : {nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512}) {
        // A set that cannot be forced is skipped, so the test passes on a lesser processor but
        // covers less there.
        if (!nn::ops::force_isa(isa))
            continue;
        // The panel width of B depends on the instruction set.
        std::vector<float> bp(nn::ops::packed_b_size(c.k, c.n));
        nn::ops::pack_b(b.data(), c.n, c.k, c.n, bp.data());
        for (const Store& st : {Store{"none", nn::ops::GemmStore::none}, Store{"relu", nn::ops::GemmStore::relu},
                                Store{"clip", nn::ops::GemmStore::clip}}) {
            SCOPED_TRACE(std::string(nn::ops::isa_name(isa)) + " " + st.name);
            nn::ops::GemmStore store;
            // There is one bias per row of the full output, indexed by absolute row: a range that
            // starts at row 6 adds bias[6] first, not bias[0].
            store.bias = bias.data();
            store.clamp = st.clamp;
            // The limits are set for all three clamps, though only clip may use them. With relu
            // the expected floor stays 0, not -0.5.
            store.low = -0.5f;
            store.high = 0.75f;
            const float untouched = -12345.f;
            std::vector<float> out(size_t(c.m) * c.n, untouched);
            nn::ops::gemm_packed(pa, c.m0, m1, bp.data(), c.n, c.n0, n1, out.data(), size_t(c.n), store);
            for (int i = 0; i < c.m; i++)
                for (int j = 0; j < c.n; j++) {
                    const float got = out[size_t(i) * c.n + j];
                    if (i < c.m0 || i >= m1 || j < c.n0 || j >= n1) {
                        ASSERT_EQ(got, untouched) << "outside the range at " << i << "," << j;
                        continue;
                    }
                    // The bias goes in before the clamp. A product of -1 with bias 0.8 gives -0.2
                    // under clip; clamping first would give 0.3.
                    double sum = bias[size_t(i)];
                    for (int p = 0; p < c.k; p++)
                        sum += double(a[size_t(i) * c.k + p]) * b[size_t(p) * ldb + j];
                    if (st.clamp == nn::ops::GemmStore::relu)
                        sum = std::max(sum, 0.0);
                    if (st.clamp == nn::ops::GemmStore::clip)
                        sum = std::min(std::max(sum, -0.5), 0.75);
                    ASSERT_NEAR(got, sum, 1e-4 * std::sqrt(double(c.k)) + 1e-5 * std::fabs(sum))
                        << "at " << i << "," << j;
                }
        }
    }
    nn::ops::clear_forced_isa();
}

// Whatever order the product takes its blocks in (weights beyond L2 go over several column
// panels per row panel), each value is the same sum: the same bits as products of one column
// panel at a time, on every instruction set.
TEST_P(PackedProduct, SameBitsAsOneColumnPanelAtATime)
{
    const ProductCase& c = GetParam();
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<float> a(size_t(c.m) * c.k), b(size_t(c.k) * c.n), bias(size_t(c.m));
    for (float& x : a)
        x = normal(rng);
    for (float& x : b)
        x = normal(rng);
    for (float& x : bias)
        x = normal(rng);
    nn::ops::PackedMatrix pa;
    nn::ops::pack_a(a.data(), c.k, c.m, c.k, pa);
    const int m1 = c.m1 < 0 ? c.m : c.m1;
    const int n1 = c.n1 < 0 ? c.n : c.n1;
    nn::ops::GemmStore store;
    store.bias = bias.data();
    store.clamp = nn::ops::GemmStore::clip;
    store.low = -0.5f;
    store.high = 0.75f;
    for (nn::ops::Isa isa : {nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512}) {
        if (!nn::ops::force_isa(isa))
            continue;
        SCOPED_TRACE(nn::ops::isa_name(isa));
        std::vector<float> bp(nn::ops::packed_b_size(c.k, c.n));
        nn::ops::pack_b(b.data(), c.n, c.k, c.n, bp.data());
        std::vector<float> whole(size_t(c.m) * c.n, 0.f), panels(whole);
        nn::ops::gemm_packed(pa, c.m0, m1, bp.data(), c.n, c.n0, n1, whole.data(), size_t(c.n), store);
        const int nr = nn::ops::gemm_nr();
        for (int j = c.n0; j < n1; j += nr)
            nn::ops::gemm_packed(pa, c.m0, m1, bp.data(), c.n, j, std::min(n1, j + nr), panels.data(), size_t(c.n),
                                 store);
        for (size_t i = 0; i < whole.size(); i++)
            ASSERT_EQ(bits_of(whole[i]), bits_of(panels[i])) << "at " << i;
    }
    nn::ops::clear_forced_isa();
}

// The planes read in place (rows a stride apart, wider than the columns used) give the same
// bits as their packed panels, on every instruction set, with every store.
TEST_P(PackedProduct, InPlaceSameBitsAsPacked)
{
    // In place takes whole column ranges: each case's whole product.
    const ProductCase& c = GetParam();
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    const size_t ldb = size_t(c.n) + 5;
    std::vector<float> a(size_t(c.m) * c.k), b(size_t(c.k) * ldb + 16), bias(size_t(c.m));
    for (float& x : a)
        x = normal(rng);
    for (float& x : b)
        x = normal(rng);
    for (float& x : bias)
        x = normal(rng);
    nn::ops::PackedMatrix pa;
    nn::ops::pack_a(a.data(), c.k, c.m, c.k, pa);
    for (nn::ops::Isa isa : {nn::ops::Isa::plain, nn::ops::Isa::avx2, nn::ops::Isa::avx512}) {
        if (!nn::ops::force_isa(isa))
            continue;
        std::vector<float> bp(nn::ops::packed_b_size(c.k, c.n));
        nn::ops::pack_b(b.data(), int(ldb), c.k, c.n, bp.data());
        std::vector<float> tail(nn::ops::in_place_tail_size(c.k, c.n) + 1);
        for (nn::ops::GemmStore::Clamp clamp :
             {nn::ops::GemmStore::none, nn::ops::GemmStore::relu, nn::ops::GemmStore::clip}) {
            SCOPED_TRACE(std::string(nn::ops::isa_name(isa)) + " clamp " + std::to_string(int(clamp)));
            nn::ops::GemmStore store;
            store.bias = bias.data();
            store.clamp = clamp;
            store.low = -0.5f;
            store.high = 0.75f;
            std::vector<float> packed(size_t(c.m) * c.n, 0.f), in_place(packed);
            nn::ops::gemm_packed(pa, 0, c.m, bp.data(), c.n, 0, c.n, packed.data(), size_t(c.n), store);
            nn::ops::gemm_in_place(pa, 0, c.m, b.data(), ldb, c.n, in_place.data(), size_t(c.n), store, tail.data());
            for (size_t i = 0; i < packed.size(); i++)
                ASSERT_EQ(bits_of(packed[i]), bits_of(in_place[i])) << "at " << i;
        }
    }
    nn::ops::clear_forced_isa();
}

// Rows a multiple of 4 KiB apart share their cache sets; other strides spread over 4096 / gcd
// places, each of which may hold 8 of a panel's rows.
TEST(InPlaceFitsL1, CountsTheRowsPerCachePlace)
{
    struct Case
    {
        size_t ldb;
        int depth;
        bool fits;
    };
    for (const Case& c : {Case{1024, 8, true}, Case{1024, 9, false}, Case{2048, 9, false}, Case{12544, 32, true},
                          Case{12544, 33, false}, Case{3136, 128, true}, Case{3136, 129, false}, Case{784, 512, true},
                          Case{784, 513, false}, Case{52, 2048, true}, Case{52, 2049, false}}) {
        SCOPED_TRACE("ldb " + std::to_string(c.ldb) + " depth " + std::to_string(c.depth));
        EXPECT_EQ(nn::ops::in_place_fits_l1(c.ldb, c.depth), c.fits);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PackedProduct,
                         ::testing::Values(ProductCase{"one_by_one", 1, 1, 1, 0, -1, 0, -1},
                                           ProductCase{"partial_panels", 13, 37, 9, 0, -1, 0, -1},
                                           ProductCase{"whole_panels", 12, 64, 20, 0, -1, 0, -1},
                                           ProductCase{"deep", 7, 33, 700, 0, -1, 0, -1},
                                           ProductCase{"row_range", 20, 40, 5, 6, 17, 0, -1},
                                           ProductCase{"column_range", 8, 70, 5, 0, -1, 32, 64},
                                           ProductCase{"last_column_panel", 8, 70, 5, 0, -1, 64, -1},
                                           ProductCase{"zero_depth", 5, 9, 0, 0, -1, 0, -1},
                                           // At most half a panel of columns left: on AVX-512 a
                                           // half-width panel, multiplied twelve rows at a time.
                                           ProductCase{"half_width_panel_only", 25, 16, 19, 0, -1, 0, -1},
                                           ProductCase{"full_and_half_width_panels", 13, 48, 11, 0, -1, 0, -1},
                                           ProductCase{"half_width_panel_row_range", 31, 41, 7, 6, 29, 32, -1},
                                           ProductCase{"half_width_partial_rows", 7, 9, 33, 0, -1, 0, -1},
                                           // Weights beyond L2 (300 x 700): several column
                                           // panels per row panel on AVX-512; a 7 x 7 plane,
                                           // groups ending in a half-width panel, a range.
                                           ProductCase{"large_weights_49_columns", 300, 49, 700, 0, -1, 0, -1},
                                           ProductCase{"large_weights_panel_groups", 300, 208, 700, 0, -1, 0, -1},
                                           ProductCase{"large_weights_ranges", 300, 208, 700, 12, 250, 32, 160},
                                           // An output beyond L2 (100 x 1400), written by row
                                           // panels over groups of column panels.
                                           ProductCase{"large_output", 100, 1400, 9, 0, -1, 0, -1},
                                           ProductCase{"large_output_ranges", 100, 1400, 9, 6, 95, 64, 1390}),
                         [](const ::testing::TestParamInfo<ProductCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace

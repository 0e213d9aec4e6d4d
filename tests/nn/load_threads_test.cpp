// A net loaded on several threads (Net::set_load_threads) must be the net one thread loads:
// its layers prepared by whichever thread got them, the same answer to the bit, and a damaged
// weights file refused with the same first message. The one-thread load, which never enters
// the pool, is the oracle.
#include "nn/layers/convolution.h"
#include "nn/layers/inner_product.h"
#include "nn/net.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn_test_util.h"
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

const int load_thread_counts[] = {2, 3, 4, 7, 15};

std::vector<uint32_t> bits_of(const nn::Mat& m)
{
    std::vector<float> values(m.total());
    m.copy_to_dense(values.data());
    std::vector<uint32_t> bits(values.size());
    std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}

void append(std::vector<uint32_t>& out, const float* values, size_t count)
{
    const size_t at = out.size();
    out.resize(at + count);
    std::memcpy(out.data() + at, values, count * sizeof(float));
}

// Everything load_model and prepare leave in the layers with prepared arrays, as bits.
std::vector<uint32_t> prepared_bits(const nn::Net& net)
{
    std::vector<uint32_t> bits;
    for (const auto& layer : net.layers()) {
        if (const auto* conv = dynamic_cast<const nn::Convolution*>(layer.get())) {
            const nn::ops::PreparedWeights& p = conv->prepared;
            bits.push_back(uint32_t(p.winograd.kernels.size()));
            for (const nn::ops::WinogradKernels& k : p.winograd.kernels) {
                bits.push_back(uint32_t(k.tile));
                for (const nn::ops::PackedMatrix& u : k.u)
                    append(bits, u.data.data(), u.data.size());
            }
            bits.push_back(uint32_t(p.gemm.data.size()));
            append(bits, p.gemm.data.data(), p.gemm.data.size());
            append(bits, conv->weight_data.data(), conv->weight_data.total());
        } else if (const auto* ip = dynamic_cast<const nn::InnerProduct*>(layer.get())) {
            bits.push_back(uint32_t(ip->weight_half.size()));
            bits.insert(bits.end(), ip->weight_half.begin(), ip->weight_half.end());
            append(bits, ip->weight_data.data(), ip->weight_data.total());
        }
    }
    return bits;
}

using Param = std::tuple<const char*, nn::ops::Isa>;

class LoadThreads : public ::testing::TestWithParam<Param>
{
protected:
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

TEST_P(LoadThreads, SameOutputsAtEveryLoadThreadCount)
{
    const std::string name = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    const std::string stem = "nn-conformance/" + name;
    TARNOVEL_GTEST_DATA(param, stem + ".param");
    TARNOVEL_GTEST_DATA(bin, stem + ".bin");
    TARNOVEL_GTEST_DATA(input_file, stem + ".input.bin");
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(isa) << " loops";
    const std::string bytes = test_support::read_file(input_file).value_or("");
    const int side = name == "tiny_convnext" ? 64 : 224;
    ASSERT_EQ(bytes.size(), size_t(side) * side * 3 * sizeof(float)) << input_file;
    std::vector<float> input(bytes.size() / sizeof(float));
    std::memcpy(input.data(), bytes.data(), bytes.size());
    nn::Mat in(side, side, 3);
    in.copy_from_dense(input.data());

    auto outputs = [&](int load_threads, std::vector<uint32_t>& bits, std::vector<uint32_t>& prepared) {
        nn::Net net;
        net.set_load_threads(load_threads);
        nn::Status s = nn_test::load_net_files(net, param, bin);
        if (!s)
            return s;
        prepared = prepared_bits(net);
        nn::Extractor ex = net.create_extractor();
        nn::Mat out;
        s = ex.input("in0", in);
        if (s)
            s = ex.extract("out0", out);
        bits = bits_of(out);
        return s;
    };
    std::vector<uint32_t> oracle, oracle_prepared;
    nn::Status s = outputs(1, oracle, oracle_prepared);
    ASSERT_TRUE(s) << s.message();
    ASSERT_FALSE(oracle.empty());
    ASSERT_FALSE(oracle_prepared.empty());
    for (int threads : load_thread_counts) {
        std::vector<uint32_t> bits, prepared;
        s = outputs(threads, bits, prepared);
        ASSERT_TRUE(s) << threads << " load threads: " << s.message();
        EXPECT_TRUE(prepared == oracle_prepared) << threads << " load threads: the prepared weights differ";
        EXPECT_TRUE(bits == oracle) << threads << " load threads: the output differs from the one-thread load";
    }
}

std::string param_name(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(std::get<0>(info.param)) + "_" + nn::ops::isa_name(std::get<1>(info.param));
}

// resnet18's weights take several rounds of reading; squeezenet's fit in one; tiny_convnext has
// float32 arrays, fully connected layers and matrix products; mobilenet_v2 depthwise layers.
INSTANTIATE_TEST_SUITE_P(Models, LoadThreads,
                         ::testing::Combine(::testing::Values("resnet18", "squeezenet1_1", "tiny_convnext",
                                                              "mobilenet_v2"),
                                            ::testing::Values(nn::ops::Isa::avx512, nn::ops::Isa::plain)),
                         param_name);

// The first message of a damaged weights file, at every load thread count: cut anywhere
// (inside a tag, inside an array, between layers, one byte short), from a source that tells
// its size and from one that does not, one byte too many, and an unknown storage tag.
TEST(LoadThreadsErrors, SameFirstMessageAtEveryLoadThreadCount)
{
    TARNOVEL_GTEST_DATA(param, "nn-conformance/resnet18.param");
    TARNOVEL_GTEST_DATA(bin, "nn-conformance/resnet18.bin");
    const std::string text = test_support::read_file(param).value_or("");
    const std::string whole = test_support::read_file(bin).value_or("");
    ASSERT_FALSE(text.empty());
    ASSERT_GT(whole.size(), size_t(1) << 20);
    const std::vector<uint8_t> bytes(whole.begin(), whole.end());
    const size_t n = bytes.size();

    struct Case
    {
        std::string what;
        std::vector<uint8_t> file;
        size_t limit; // bytes the reader delivers
        bool unknown_size;
    };
    std::vector<Case> cases;
    for (size_t cut :
         {size_t(0), size_t(2), size_t(4), size_t(1000), n / 5, n / 3, n / 2, n * 2 / 3, n * 9 / 10, n - 4000, n - 1})
        for (bool unknown : {false, true})
            cases.push_back({"cut at " + std::to_string(cut) + (unknown ? " (no size)" : ""), bytes, cut, unknown});
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    cases.push_back({"one byte too many", longer, longer.size(), false});
    cases.push_back({"one byte too many (no size)", longer, longer.size(), true});
    std::vector<uint8_t> bad_tag = bytes;
    std::memset(bad_tag.data(), 0x5A, 4); // the first array's storage tag
    cases.push_back({"unknown tag", bad_tag, bad_tag.size(), false});

    for (const Case& c : cases) {
        auto message = [&](int threads) {
            nn::Net net;
            net.set_load_threads(threads);
            nn::Status s = nn_test::load_structure(net, text);
            if (!s)
                return "structure: " + s.message();
            nn_test::FailingReader reader(c.file, c.limit, c.unknown_size);
            s = net.load_model(reader, "test.bin");
            if (s)
                return std::string("loaded");
            // A net that failed to load keeps saying why.
            nn::Extractor ex = net.create_extractor();
            nn::Mat out;
            const nn::Status run = ex.extract("out0", out);
            return s.message() + " / " + run.message();
        };
        const std::string oracle = message(1);
        ASSERT_NE(oracle, "loaded") << c.what;
        for (int threads : load_thread_counts)
            EXPECT_EQ(message(threads), oracle) << c.what << ", " << threads << " load threads";
    }
}

} // namespace

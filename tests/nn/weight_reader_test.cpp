// Tagged and raw weight arrays, half floats converted exactly.
#include "nn/half.h"
#include "nn/weight_reader.h"

#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using nn_test::Bytes;

// A half has 1 sign bit, 5 exponent bits (bias 15) and 10 mantissa bits. 0xC000 has the sign set,
// exponent 16 and mantissa 0, giving -2^(16-15) = -2; 0x7BFF has exponent 30 and mantissa 1023,
// giving 2^15 * (1 + 1023/1024) = 65504.
TEST(Half, ConvertsEveryClassExactly)
{
    EXPECT_EQ(nn::half_to_float(0x3C00), 1.f);
    EXPECT_EQ(nn::half_to_float(0xC000), -2.f);
    EXPECT_EQ(nn::half_to_float(0x7BFF), 65504.f);
    EXPECT_EQ(nn::half_to_float(0x0001), std::ldexp(1.f, -24)) << "smallest subnormal";
    EXPECT_EQ(nn::half_to_float(0x03FF), std::ldexp(1023.f, -24)) << "largest subnormal";
    EXPECT_EQ(nn::half_to_float(0x0400), std::ldexp(1.f, -14)) << "smallest normal";
    // Negative zero compares equal to zero, so only the sign bit shows whether the sign was kept.
    EXPECT_TRUE(std::signbit(nn::half_to_float(0x8000)));
    EXPECT_EQ(nn::half_to_float(0x7C00), std::numeric_limits<float>::infinity());
    EXPECT_EQ(nn::half_to_float(0xFC00), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(nn::half_to_float(0x7E00)));
}

// The array conversion against the one-value one, every pattern, at every start within a
// vector and with counts that leave a tail.
TEST(Half, ArrayConversionGivesTheSameBitsForEveryPattern)
{
    // The 40 extra entries keep every pattern in reach from each start: the shortest run, from 17,
    // still has 65557 entries, and any 65536 in a row hold each pattern once.
    std::vector<uint16_t> halves(0x10000 + 40);
    for (size_t i = 0; i < halves.size(); i++)
        halves[i] = uint16_t(i * 40503u); // odd: every pattern, in a scattered order
    for (size_t start : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(17)}) {
        // Taking off start % 5 as well varies the tails: the counts end 8, 6, 2, 15 and 5 entries
        // past a multiple of 16.
        const size_t count = halves.size() - start - start % 5;
        std::vector<float> out(count + 1, 7.f);
        nn::halves_to_floats(halves.data() + start, out.data(), count);
        for (size_t i = 0; i < count; i++) {
            const float expected = nn::half_to_float(halves[start + i]);
            // Compared as bits because NaN never equals itself and -0 equals 0 as floats.
            uint32_t a = 0, b = 0;
            std::memcpy(&a, &out[i], sizeof a);
            std::memcpy(&b, &expected, sizeof b);
            ASSERT_EQ(a, b) << "pattern " << halves[start + i] << " at " << start << " + " << i;
        }
        EXPECT_EQ(out[count], 7.f) << "wrote past the end";
    }
}

TEST(Half, RoundTripsEveryPattern)
{
    for (uint32_t h = 0; h < 0x10000; h++) {
        float f = nn::half_to_float(uint16_t(h));
        // A NaN need not return to the same pattern; it only has to stay a NaN.
        if (std::isnan(f))
            EXPECT_TRUE(std::isnan(nn::half_to_float(nn::float_to_half(f))));
        else
            ASSERT_EQ(nn::float_to_half(f), h) << "pattern " << h;
    }
    // 1 + 2^-11 lies halfway between 0x3C00 (1) and 0x3C01 (1 + 2^-10); the tie goes to the even
    // mantissa.
    EXPECT_EQ(nn::float_to_half(1.f + std::ldexp(1.f, -11)), 0x3C00) << "tie to even";
    EXPECT_EQ(nn::float_to_half(1e6f), 0x7C00) << "overflow to infinity";
}

TEST(WeightReader, ReadsFloat32Tags)
{
    Bytes b;
    // Two arrays back to back under different tags, both holding plain float32 values; the second
    // read starts where the first stopped.
    b.u32(0).f32(1.5f).f32(-2.f).u32(0x0002C056).f32(3.f);
    nn::MemoryReader reader(b.data);
    nn::WeightReader wr(reader);
    nn::Mat m;
    ASSERT_TRUE(wr.read_tagged(2, m));
    ASSERT_EQ(m.w, 2);
    EXPECT_EQ(m[0], 1.5f);
    EXPECT_EQ(m[1], -2.f);
    ASSERT_TRUE(wr.read_tagged(1, m));
    EXPECT_EQ(m[0], 3.f);
    // Counts arrays, not values: three floats were read in two calls.
    EXPECT_EQ(wr.float32_arrays, 2);
}

TEST(WeightReader, ReadsHalfFloatsWithOddPadding)
{
    Bytes b;
    // Three halves take 6 bytes and are padded to 8. The pad is nonzero, and if it were not
    // skipped the raw read below would start 2 bytes early and miss the 7.
    b.u32(0x01306B47).u16(0x3C00).u16(0x0001).u16(0x7C00).u16(0x2283); // 3 values + pad
    b.f32(7.f);                                                        // a raw value after
    nn::MemoryReader reader(b.data);
    nn::WeightReader wr(reader);
    nn::Mat m;
    nn::Status s = wr.read_tagged(3, m);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(m[0], 1.f);
    EXPECT_EQ(m[1], std::ldexp(1.f, -24));
    EXPECT_TRUE(std::isinf(m[2]));
    ASSERT_TRUE(wr.read_raw(1, m));
    EXPECT_EQ(m[0], 7.f);
    EXPECT_EQ(wr.float16_arrays, 1);
    EXPECT_EQ(reader.remaining(), 0u);
}

struct BadWeights
{
    const char* fault;
    std::vector<uint8_t> bytes;
    // Number of values requested, which may exceed what the bytes hold.
    size_t count;
    // Text that must occur somewhere in the error, not the whole of it.
    const char* message;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const BadWeights& c, std::ostream* os)
{
    *os << c.fault;
}

class WeightReaderRejects : public ::testing::TestWithParam<BadWeights>
{
};

TEST_P(WeightReaderRejects, WithAClearMessage)
{
    nn::MemoryReader reader(GetParam().bytes);
    nn::WeightReader wr(reader);
    nn::Mat m;
    nn::Status s = wr.read_tagged(GetParam().count, m);
    ASSERT_FALSE(s);
    EXPECT_TRUE(m.empty());
    EXPECT_NE(s.message().find(GetParam().message), std::string::npos) << s.message();
}

// Sizes follow from the count: 3 floats need 12 bytes, 3 halves need 6 rounded up to 8. The
// unknown tag is followed by more than the 16 bytes that 4 floats take, so a shortage cannot be
// what fails it. 2^31 values must be refused for their number alone, while 100 million must fail
// on the missing data.
INSTANTIATE_TEST_SUITE_P(
    Faults, WeightReaderRejects,
    ::testing::Values(BadWeights{"missing_tag", Bytes().u16(0).data, 1, "storage tag"},
                      BadWeights{"truncated_float32", Bytes().u32(0).f32(1).data, 3, "need 12 bytes, found 4"},
                      BadWeights{"truncated_float16", Bytes().u32(0x01306B47).u16(1).data, 3, "need 8 bytes, found 2"},
                      BadWeights{"int8_weights", Bytes().u32(0x000D4B38).u32(0).data, 4,
                                 "int8-quantised weights are not supported"},
                      BadWeights{"unknown_storage_tag", Bytes().u32(0x12345678).zeros(1028).data, 4,
                                 "unknown or unsupported storage tag 0x12345678"},
                      BadWeights{"billion_values", Bytes().u32(0).data, size_t(1) << 31, "too large"},
                      BadWeights{"hundred_million_values", Bytes().u32(0).f32(1).data, 100000000, "truncated weights"}),
    [](const ::testing::TestParamInfo<BadWeights>& param_info) { return std::string(param_info.param.fault); });

TEST(WeightReader, UnknownSizeSourcesStillStopAtTheEnd)
{
    std::vector<uint8_t> bytes = Bytes().u32(0).f32(1).data;
    nn_test::FailingReader reader(bytes, bytes.size(), true);
    nn::WeightReader wr(reader);
    nn::Mat m;
    // Asks for 200 MB when 4 bytes follow the tag; the message must count those 4, not the
    // source's 8.
    nn::Status s = wr.read_tagged(50000000, m);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("found 4"), std::string::npos) << s.message();
}

} // namespace

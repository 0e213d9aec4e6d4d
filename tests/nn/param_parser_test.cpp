// The .param text grammar: numbers, arrays, strings, reinterpretation of bits, limits.
#include "nn/param_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Feeds short .param texts to the parser and checks the layers, the typed values or the error that
// come back. This wrapper fixes the file name, which the rejection tests expect at the start of
// each message. The value tests go through keys(), which wraps a list of key=value pairs in a
// minimal two-layer net and hands back the second layer's dictionary. Faulty texts sit in a table,
// each with a fragment its message must contain.
nn::Status parse(const std::string& text, nn::ParamFile& out)
{
    return nn::parse_param_text(text, "test.param", out);
}

// One Noop layer carrying the given keys.
nn::ParamDict keys(const std::string& key_text)
{
    nn::ParamFile file;
    // The header's two layers and two blobs match the text: Input makes a, Noop turns it into b.
    // key_text ends the Noop line, so it may hold several pairs separated by spaces.
    nn::Status s = parse("7767517\n2 2\nInput in 0 1 a\nNoop n 1 1 a b " + key_text + "\n", file);
    EXPECT_TRUE(s) << s.message();
    // After a failed parse an empty dictionary is returned, because at(1) would throw when the
    // layer is not there. The failure is already recorded, and the caller's own checks then see
    // defaults.
    return s ? file.layers.at(1).params : nn::ParamDict();
}

// Copies the bits instead of converting the number: 1 becomes the smallest positive subnormal
// float, about 1.4e-45, not 1.0. memcpy is used since reading through a cast pointer would break
// the aliasing rules.
float float_of_bits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(ParamParser, ReadsLayerLines)
{
    nn::ParamFile file;
    nn::Status s = parse("7767517\n3 3\nInput   in0 0 1 in0\nSplit s 1 2 in0 a b\n"
                         "Noop   /x/y.z 2 1 a b out0 0=1\nthis is ignored\n",
                         file);
    ASSERT_TRUE(s) << s.message();
    ASSERT_EQ(file.layers.size(), 3u);
    EXPECT_EQ(file.layer_count, 3);
    // This is the header's figure, not a count of names: the text names in0, a, b and out0.
    EXPECT_EQ(file.blob_count, 3);
    EXPECT_EQ(file.layers[1].type, "Split");
    EXPECT_EQ(file.layers[1].outputs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(file.layers[2].name, "/x/y.z");
    EXPECT_EQ(file.layers[2].inputs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(file.layers[2].line, 5);
    EXPECT_EQ(file.layers[2].params.get(0, 0), 1);
}

TEST(ParamParser, LayoutNeedsNoLineBreaks)
{
    nn::ParamFile file;
    // The counts do the work of line breaks: "1 1" says that one input and one output name follow,
    // so a and b are names and 0=3 is the first key.
    nn::Status s = parse("7767517 2 2 Input in 0 1 a Noop n 1 1 a b 0=3 1=2.5", file);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(file.layers[1].params.get(0, 0), 3);
    EXPECT_FLOAT_EQ(file.layers[1].params.get(1, 0.f), 2.5f);
}

TEST(ParamParser, CrLfAndTabsSeparate)
{
    nn::ParamFile file;
    // The carriage return has to count as a separator. Otherwise it would stick to the last token
    // of a line, such as the 4 in 1=4.
    nn::Status s = parse("7767517\r\n2 2\r\nInput\tin 0 1 a\r\nNoop n 1 1 a b 0=3\t1=4\r\n", file);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(file.layers[1].params.get(0, 0), 3);
    EXPECT_EQ(file.layers[1].params.get(1, 0), 4);
}

TEST(ParamParser, IntegersAndFloatsKeepTheirBits)
{
    nn::ParamDict pd = keys("0=-233 1=1.0 2=1 3=1.000000e-05 4=0.166666672 5=2E3");
    EXPECT_EQ(pd.get(0, 0), -233);
    // The spelling decides the type: 1.0 is a float and 1 an integer. An exponent is enough, so
    // 2E3 reads as 2000.
    EXPECT_EQ(pd.kind(1), nn::ParamDict::Kind::Float);
    EXPECT_EQ(pd.get(1, 0.f), 1.f);
    // Read as the other type, the raw pattern is reinterpreted, not converted.
    EXPECT_EQ(pd.get(1, 0), 1065353216);
    EXPECT_EQ(pd.get(2, 0.f), float_of_bits(1));
    EXPECT_EQ(pd.get(3, 0.f), 1.0e-5f);
    // Compared exactly, not nearly. Nine significant digits identify a float, so the parser must
    // round to the same bits as the compiler.
    EXPECT_EQ(pd.get(4, 0.f), 0.166666672f);
    EXPECT_EQ(pd.get(5, 0.f), 2000.f);
    EXPECT_EQ(pd.get(6, 7), 7) << "absent keys take the default";
}

TEST(ParamParser, ModernArraysTakeTheFirstElementsType)
{
    // The first element fixes the type and later ones are converted, unlike the reinterpretation
    // of single values: 2.5 after an integer becomes 2, and 2 after a float becomes 2.0.
    nn::ParamDict pd = keys("3=1,2.5 4=0.5,2");
    EXPECT_EQ(pd.get_ints(3), (std::vector<int>{1, 2}));
    EXPECT_EQ(pd.get_floats(4), (std::vector<float>{0.5f, 2.f}));
}

TEST(ParamParser, OldArraysDecidePerElement)
{
    // The old form stores key k as -23300 - k, so -23310 is key 10, and the first value is the
    // element count. Each element keeps its own type, so the integer 6 under key 11 reads as a
    // float with the bits of 6.
    nn::ParamDict pd = keys("-23310=2,0.0,6.0 -23300=3,-233,-233,-233 -23311=2,0,6");
    EXPECT_EQ(pd.get_floats(10), (std::vector<float>{0.f, 6.f}));
    EXPECT_EQ(pd.get_ints(0), (std::vector<int>{-233, -233, -233}));
    std::vector<float> as_floats = pd.get_floats(11);
    ASSERT_EQ(as_floats.size(), 2u);
    EXPECT_EQ(as_floats[1], float_of_bits(6));
    EXPECT_TRUE(keys("-23309=0").has(9)) << "an empty old-form array";
}

TEST(ParamParser, Strings)
{
    // Quotes allow spaces and commas. Without them, a value that starts with a letter is still one
    // string, so the comma in w,h*2 does not make an array.
    nn::ParamDict pd = keys("6=\"a b, c\" 9=w,h*2 20=1");
    EXPECT_EQ(pd.get_string(6), "a b, c");
    EXPECT_EQ(pd.get_string(9), "w,h*2");
    // A key that holds a number is not turned into text; the default comes back.
    EXPECT_EQ(pd.get_string(20, "none"), "none");
}

TEST(ParamParser, RepeatedKeyLastWinsAndReservedKeysAreIgnored)
{
    // Keys 30 and 31 parse without error but are not stored, also in the old form, where -23330 is
    // key 30. Key 32 is an error instead, as the table below shows.
    nn::ParamDict pd = keys("0=1 0=2 30=1,2,3 31=5 -23330=1,4");
    EXPECT_EQ(pd.get(0, 0), 2);
    EXPECT_FALSE(pd.has(30));
    EXPECT_FALSE(pd.has(31));
}

// The pointers own nothing, so a text must outlive the tests: use a literal or a string at
// namespace scope.
struct BadText
{
    const char* fault;
    const char* text;
    const char* message; // a part of the error
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const BadText& c, std::ostream* os)
{
    *os << c.fault;
}

class ParamParserRejects : public ::testing::TestWithParam<BadText>
{
};

TEST_P(ParamParserRejects, WithAClearMessage)
{
    nn::ParamFile file;
    nn::Status s = parse(GetParam().text, file);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find(GetParam().message), std::string::npos) << s.message();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(s.message().rfind("test.param:", 0), 0u) << "names the file: " << s.message();
}

// One character over the limit of 255. It must stay above long_line, since objects in one file are
// initialised in the order they are defined.
const std::string long_name(256, 'x');
const std::string long_line = "7767517\n1 1\nInput " + long_name + " 0 1 a\n";

// The numeric limits are crossed on purpose: 9999999999 exceeds a 32-bit integer, 1e39 exceeds the
// largest float (about 3.4e38), and the value that is too long has 18 characters. The zero byte in
// binary_magic ends the C string, so the parser gets only the three bytes before it.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParamParserRejects,
    ::testing::Values(
        BadText{"empty_file", "", "empty structure file"},
        BadText{"wrong_magic", "7767518\n1 1\nInput in 0 1 a\n", "wrong magic"},
        BadText{"binary_magic", "\x3d\x84\x76\x00", "wrong magic"},
        BadText{"negative_layer_count", "7767517\n-2 1\n", "layer count must be positive, found -2"},
        BadText{"zero_blob_count", "7767517\n1 0\nInput in 0 1 a\n", "blob count must be positive"},
        BadText{"missing_counts", "7767517\n", "layer count"},
        BadText{"too_few_layers", "7767517\n3 3\nInput in 0 1 a\n", "file ends after 1 of 3 layers"},
        BadText{"cut_in_blob_names", "7767517\n2 2\nInput in 0 1 a\nNoop n 1 1 a", "blob names were expected"},
        BadText{"negative_blob_count_in_line", "7767517\n1 1\nInput in 0 -1\n", "negative"},
        BadText{"non_numeric_count", "7767517\n1 1\nInput in x 1 a\n", "input count"},
        BadText{"key_out_of_range", "7767517\n1 1\nInput in 0 1 a 32=1\n", "key 32 out of range"},
        BadText{"array_key_out_of_range", "7767517\n1 1\nInput in 0 1 a -23332=1,1\n", "out of range"},
        BadText{"negative_key", "7767517\n1 1\nInput in 0 1 a -5=1\n", "out of range"},
        BadText{"malformed_key_value", "7767517\n1 1\nInput in 0 1 a 0=\n", "malformed key=value"},
        BadText{"value_with_junk", "7767517\n1 1\nInput in 0 1 a 0=12x\n", "not an integer"},
        BadText{"two_decimal_points", "7767517\n1 1\nInput in 0 1 a 0=1.2.3\n", "not a number"},
        BadText{"integer_overflow", "7767517\n1 1\nInput in 0 1 a 0=9999999999\n", "not an integer"},
        BadText{"float_overflow", "7767517\n1 1\nInput in 0 1 a 0=1e39\n", "not a number"},
        BadText{"value_too_long", "7767517\n1 1\nInput in 0 1 a 0=0.1234567890123456\n", "longer than 15"},
        BadText{"empty_array_element", "7767517\n1 1\nInput in 0 1 a 0=1,,2\n", "empty value"},
        BadText{"old_array_too_short", "7767517\n1 1\nInput in 0 1 a -23300=3,1,2\n", "declares 3 values, found 2"},
        BadText{"old_array_too_long", "7767517\n1 1\nInput in 0 1 a -23300=1,1,2\n", "found more"},
        BadText{"old_array_negative_count", "7767517\n1 1\nInput in 0 1 a -23300=-1\n", "negative"},
        BadText{"unclosed_quote", "7767517\n1 1\nInput in 0 1 a 6=\"abc\n", "closing quote"},
        BadText{"name_too_long", long_line.c_str(), "longer than 255"}),
    [](const ::testing::TestParamInfo<BadText>& param_info) { return std::string(param_info.param.fault); });

TEST(ParamParser, ErrorsGiveTheLine)
{
    nn::ParamFile file;
    nn::Status s = parse("7767517\n2 2\nInput in 0 1 a\nNoop n 1 1 a b 0=1 99=2\n", file);
    ASSERT_FALSE(s);
    // The colon after the 4 keeps a line such as 40 from matching. The fault is key 99, after a
    // good key on the same line.
    EXPECT_NE(s.message().find("test.param:4:"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("layer n (Noop)"), std::string::npos) << s.message();
}

} // namespace

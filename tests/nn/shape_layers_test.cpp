// Shape layers: Permute order types, Reshape 0/-1, Flatten, Squeeze/ExpandDims, Concat, Slice
// (-233 shares and indices), Crop (all three box forms), Padding modes, ShuffleChannel,
// PixelShuffle/Reorg and Interp modes.
#include "layer_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using layer_test::expect_values_near;
using layer_test::iota_tensor;
using layer_test::run_layer;
using layer_test::shape;
using layer_test::tensor;
using layer_test::values;

namespace {

// Checks layers that rearrange, cut, join, pad or resample tensors. Most inputs count upwards in
// logical order, so an output value tells which source element landed there. Several layer types
// share one table fixture, where a row names the layer, its keys and the expected result; Slice,
// Padding and Interp have tables of their own. Separate tests cover second inputs, a round trip
// and refused settings. Refusals through load_layer rest on the keys alone, those through
// run_layer may also depend on the input.
struct ShapeCase
{
    const char* name;
    const char* type;
    const char* keys;
    // Shapes list w first and c last, with d between h and c for 4-D. Axis numbers in the keys
    // count from the outermost axis, so axis 0 is c in 3-D, h in 2-D and w in 1-D.
    std::vector<int> in;
    std::vector<int> out;
    std::vector<float> expected; // empty: only the shape is checked
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShapeTable : public ::testing::TestWithParam<ShapeCase>
{
};

// The input holds 0, 1, 2, ... in logical order, so expected values are source indices.
TEST_P(ShapeTable, GivesTheShapeAndOrder)
{
    const ShapeCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer(c.type, c.keys, {iota_tensor(c.in)}, out);
    // Stops here on failure, as out[0] below needs an output to exist.
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), c.out);
    if (!c.expected.empty()) {
        // Exact comparison is right here: these layers only move values, they compute nothing.
        EXPECT_EQ(values(out[0]), c.expected);
    }
}

// Input [w=3, h=2, c=2] = PyTorch [C=2, H=2, W=3] holding 0..11: element (c, h, w) = 6c + 3h + w.
INSTANTIATE_TEST_SUITE_P(
    Permute, ShapeTable,
    ::testing::Values(
        ShapeCase{"order0_identity", "Permute", "0=0", {3, 2, 2}, {3, 2, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // (0,2,1): [C, W, H]
        ShapeCase{"order1_c_w_h", "Permute", "0=1", {3, 2, 2}, {2, 3, 2}, {0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}},
        // (1,0,2): [H, C, W]
        ShapeCase{"order2_h_c_w", "Permute", "0=2", {3, 2, 2}, {3, 2, 2}, {0, 1, 2, 6, 7, 8, 3, 4, 5, 9, 10, 11}},
        // (1,2,0): [H, W, C] channel-last
        ShapeCase{"order3_h_w_c", "Permute", "0=3", {3, 2, 2}, {2, 3, 2}, {0, 6, 1, 7, 2, 8, 3, 9, 4, 10, 5, 11}},
        // (2,0,1): [W, C, H]
        ShapeCase{"order4_w_c_h", "Permute", "0=4", {3, 2, 2}, {2, 2, 3}, {0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11}},
        // (2,1,0): [W, H, C]
        ShapeCase{"order5_w_h_c", "Permute", "0=5", {3, 2, 2}, {2, 2, 3}, {0, 6, 3, 9, 1, 7, 4, 10, 2, 8, 5, 11}},
        ShapeCase{"2d_transpose", "Permute", "0=1", {3, 2}, {2, 3}, {0, 3, 1, 4, 2, 5}},
        ShapeCase{"1d_passes_through", "Permute", "0=0", {4}, {4}, {0, 1, 2, 3}},
        // 4-D [C=2, D=1, H=1, W=3]: order 23 = (3,2,1,0) gives [W, H, D, C].
        ShapeCase{"4d_order23", "Permute", "0=23", {3, 1, 1, 2}, {2, 1, 1, 3}, {0, 3, 1, 4, 2, 5}},
        // 4-D order 6 = (1,0,2,3): [D, C, H, W] on [C=2, D=2, H=1, W=2].
        ShapeCase{"4d_order6", "Permute", "0=6", {2, 1, 2, 2}, {2, 1, 2, 2}, {0, 1, 4, 5, 2, 3, 6, 7}}));

// Key 0 is w, 1 is h, 11 is d and 2 is c, and the product must come to the input's 12 values. -1
// stands for what is left: with 1=2 it makes w = 12/2 = 6, and with w copied as 3 it makes h = 4.
INSTANTIATE_TEST_SUITE_P(
    Reshape, ShapeTable,
    ::testing::Values(ShapeCase{"to_1d", "Reshape", "0=12", {3, 2, 2}, {12}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      ShapeCase{"to_2d", "Reshape", "0=4 1=3", {3, 2, 2}, {4, 3}, {}},
                      ShapeCase{"minus_one_takes_the_rest", "Reshape", "0=-1 1=2", {3, 2, 2}, {6, 2}, {}},
                      // 0 copies the same-named input axis: h stays 2, c stays 2, so w = 3.
                      ShapeCase{"zero_copies_same_named_axis", "Reshape", "0=-1 1=0 2=0", {3, 2, 2}, {3, 2, 2}, {}},
                      ShapeCase{"zero_on_w", "Reshape", "0=0 1=-1", {3, 2, 2}, {3, 4}, {}},
                      ShapeCase{"to_4d_with_depth", "Reshape", "0=3 1=2 11=2 2=1", {3, 2, 2}, {3, 2, 2, 1}, {}},
                      ShapeCase{"converter_batch_keys", "Reshape", "0=12 12=0 13=233", {3, 2, 2}, {12}, {}},
                      // Channel gaps (w*h = 6 is not a multiple of 4) are skipped.
                      ShapeCase{"flatten", "Flatten", "", {3, 2, 2}, {12}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
                      ShapeCase{"flatten_4d", "Flatten", "", {1, 3, 2, 2}, {12}, {}}));

// A listed axis whose size is not one is kept without an error: on {4, 3, 1}, axes 0 and 1 drop
// only c. Squeezing everything still leaves one axis of size 1. For ExpandDims the axes are
// positions in the output, so 0 and 2 put {5} in the middle of {1, 5, 1}.
INSTANTIATE_TEST_SUITE_P(
    SqueezeExpand, ShapeTable,
    ::testing::Values(ShapeCase{"squeeze_axis_list", "Squeeze", "-23303=1,0", {4, 3, 1}, {4, 3}, {}},
                      ShapeCase{"squeeze_keeps_axes_not_of_size_one", "Squeeze", "-23303=2,0,1", {4, 3, 1}, {4, 3}, {}},
                      ShapeCase{"squeeze_negative_axis", "Squeeze", "-23303=1,-1", {1, 3, 2}, {3, 2}, {}},
                      ShapeCase{"squeeze_flags", "Squeeze", "0=1 1=1", {1, 1, 5}, {5}, {}},
                      ShapeCase{"squeeze_everything", "Squeeze", "0=1 1=1 2=1", {1, 1, 1}, {1}, {}},
                      ShapeCase{"squeeze_2d_row", "Squeeze", "-23303=1,0", {32, 1}, {32}, {}},
                      ShapeCase{"expand_front", "ExpandDims", "-23303=1,0", {4, 3}, {4, 3, 1}, {}},
                      ShapeCase{"expand_back", "ExpandDims", "-23303=1,-1", {4, 3}, {1, 4, 3}, {}},
                      ShapeCase{"expand_two", "ExpandDims", "-23303=2,0,2", {5}, {1, 5, 1}, {}}));

// shuffle_reverse undoes shuffle: taking places 0, 2, 4, 1, 3, 5 of 0 3 1 4 2 5 restores 0 to 5.
// For PixelShuffle, 1=1 changes which channels feed a plane: with eight channels, plane 0 takes 0,
// 2, 4, 6 instead of 0, 1, 2, 3. In reorg_4x2 the first output channel collects the even columns
// of the even row, 0 and 2.
INSTANTIATE_TEST_SUITE_P(
    Channels, ShapeTable,
    ::testing::Values(
        // 6 channels of one value each: groups of 2 interleave as 0 3 1 4 2 5.
        ShapeCase{"shuffle", "ShuffleChannel", "0=2", {1, 1, 6}, {1, 1, 6}, {0, 3, 1, 4, 2, 5}},
        ShapeCase{"shuffle_reverse", "ShuffleChannel", "0=2 1=1", {1, 1, 6}, {1, 1, 6}, {0, 2, 4, 1, 3, 5}},
        // 4 channels of a 1x1 plane into one 2x2 plane: channel i*2+j lands at (i, j).
        ShapeCase{"pixel_shuffle", "PixelShuffle", "0=2", {1, 1, 4}, {2, 2, 1}, {0, 1, 2, 3}},
        ShapeCase{"pixel_shuffle_dcr", "PixelShuffle", "0=2 1=1", {1, 1, 8}, {2, 2, 2}, {0, 2, 4, 6, 1, 3, 5, 7}},
        // 2x2 plane [[0,1],[2,3]] into 4 channels, phase (i, j) to channel i*2+j.
        ShapeCase{"reorg", "Reorg", "0=2", {2, 2, 1}, {1, 1, 4}, {0, 1, 2, 3}},
        ShapeCase{"reorg_4x2", "Reorg", "0=2", {4, 2, 1}, {2, 1, 4}, {0, 2, 1, 3, 4, 6, 5, 7}}));

// Input [w=4, h=3, c=2] holding 0..23: (c, h, w) = 12c + 4h + w.
INSTANTIATE_TEST_SUITE_P(
    Crop, ShapeTable,
    ::testing::Values(
        ShapeCase{"slices_on_all_axes",
                  "Crop",
                  "-23309=3,1,1,2 -23310=3,2,3,4 -23311=3,0,1,2",
                  {4, 3, 2},
                  {2, 2, 1},
                  {18, 19, 22, 23}},
        // End 0 means "to the end"; -233 ends too.
        ShapeCase{"end_zero_is_to_the_end", "Crop", "-23309=1,1 -23310=1,0 -23311=1,1", {4, 3, 2}, {4, 2, 2}, {}},
        ShapeCase{"end_minus_233", "Crop", "-23309=1,2 -23310=1,-233 -23311=1,-1", {4, 3, 2}, {2, 3, 2}, {}},
        ShapeCase{"negative_start_and_end",
                  "Crop",
                  "-23309=1,-3 -23310=1,-1 -23311=1,2",
                  {4, 3, 2},
                  {2, 3, 2},
                  {1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}},
        ShapeCase{"axes_default_to_0_1", "Crop", "-23309=2,1,0 -23310=2,2,1", {4, 3, 2}, {4, 1, 1}, {12, 13, 14, 15}},
        ShapeCase{"offsets_and_sizes",
                  "Crop",
                  "0=1 1=1 2=0 3=2 4=2 5=-233",
                  {4, 3, 2},
                  {2, 2, 2},
                  {5, 6, 9, 10, 17, 18, 21, 22}},
        ShapeCase{"end_margins", "Crop", "0=1 6=1 3=-233 4=-233 5=-233", {4, 3, 2}, {2, 3, 2}, {}},
        ShapeCase{"2d_rows", "Crop", "-23309=1,0 -23310=1,1 -23311=1,0", {4, 3}, {4, 1}, {0, 1, 2, 3}}));

TEST(Crop, ReferenceInputGivesTheSize)
{
    std::vector<nn::Mat> out;
    // Keys 0 and 1 are the w and h offsets, and the second input gives only the size; its values
    // do not appear. With (c, h, w) = 12c + 4h + w the box starts at 4 + 1 = 5, and its second
    // channel at 12 + 5 = 17.
    nn::Status s = run_layer("Crop", "0=1 1=1", {iota_tensor({4, 3, 2}), iota_tensor({2, 2, 2})}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(values(out[0]), (std::vector<float>{5, 6, 9, 10, 17, 18, 21, 22}));
    // A reference of another rank leaves the channel count alone.
    s = run_layer("Crop", "0=2", {iota_tensor({4, 3, 2}), iota_tensor({2, 3})}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), (std::vector<int>{2, 3, 2}));
}

TEST(Crop, RefusesBoxesOutsideTheInput)
{
    std::vector<nn::Mat> out;
    // Axis 2 is w, which has 4 values, so a start at 5 lies beyond it. It is refused, not clamped
    // to an empty result.
    EXPECT_FALSE(run_layer("Crop", "-23309=1,5 -23310=1,7 -23311=1,2", {iota_tensor({4, 3, 2})}, out));
    // The same rule for the offset form: offset 4 with size 2 starts just past the last column.
    EXPECT_FALSE(run_layer("Crop", "0=4 3=2 4=-233 5=-233", {iota_tensor({4, 3, 2})}, out));
    // An out key left at 0 gives size 0.
    EXPECT_FALSE(run_layer("Crop", "3=2", {iota_tensor({4, 3, 2})}, out));
    EXPECT_FALSE(run_layer("Crop", "0=1", {iota_tensor({4, 3, 2})}, out)); // no reference
}

TEST(Concat, JoinsOnEachAxis)
{
    const nn::Mat a = iota_tensor({2, 1, 2});       // 0 1 | 2 3
    const nn::Mat b = iota_tensor({2, 1, 1}, 10.f); // 10 11
    std::vector<nn::Mat> out;
    // Axis 0 is c, so b follows whole as a third channel.
    ASSERT_TRUE(run_layer("Concat", "0=0", {a, b}, out));
    EXPECT_EQ(shape(out[0]), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 1, 2, 3, 10, 11}));
    const nn::Mat c = iota_tensor({2, 2, 2}, 10.f);
    // Joining on h works within each channel: a's row 0 1, then c's two rows 10 to 13, and only
    // then the second channel.
    ASSERT_TRUE(run_layer("Concat", "0=1", {a, c}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 1, 10, 11, 12, 13, 2, 3, 14, 15, 16, 17}));
    const nn::Mat d = iota_tensor({1, 1, 2}, 10.f);
    // -1 is the innermost axis, w, so each row gets one value from d at its end: 0 1 10, then 2 3
    // 11.
    ASSERT_TRUE(run_layer("Concat", "0=-1", {a, d}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 1, 10, 2, 3, 11}));
    // For 1-D inputs axis 0 is w, and the lengths along it may differ.
    ASSERT_TRUE(run_layer("Concat", "0=0", {iota_tensor({2}), iota_tensor({3}, 5.f)}, out));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 1, 5, 6, 7}));
}

TEST(Concat, RefusesMismatchedShapes)
{
    std::vector<nn::Mat> out;
    // Joining on c needs equal w and h; here w is 2 against 3.
    nn::Status s = run_layer("Concat", "0=0", {iota_tensor({2, 1, 2}), iota_tensor({3, 1, 2})}, out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("does not fit"), std::string::npos) << s.message();
    // The ranks differ, 3-D against 2-D. The next line has equal shapes, but axis 3 does not exist
    // for them.
    EXPECT_FALSE(run_layer("Concat", "0=0", {iota_tensor({2, 1, 2}), iota_tensor({2, 2})}, out));
    EXPECT_FALSE(run_layer("Concat", "0=3", {iota_tensor({2, 1, 2}), iota_tensor({2, 1, 2})}, out));
}

struct SliceCase
{
    const char* name;
    const char* keys;
    // Tells run_layer how many outputs to make and bounds the loop over shapes, so shapes needs
    // that many entries.
    int outputs;
    std::vector<int> in;
    std::vector<std::vector<int>> shapes;
};

void PrintTo(const SliceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SliceTable : public ::testing::TestWithParam<SliceCase>
{
};

// Compares shapes only; that the right values land in each part is checked by
// CopiesTheRightValues.
TEST_P(SliceTable, CutsTheAxis)
{
    const SliceCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("Slice", c.keys, {iota_tensor(c.in)}, out, c.outputs);
    ASSERT_TRUE(s) << s.message();
    for (int i = 0; i < c.outputs; i++)
        EXPECT_EQ(shape(out[i]), c.shapes[i]) << "output " << i;
}

// A -233 part takes an equal share, rounded down, of what is left for the parts still to come: 10
// gives 10/3 = 3, then 7/2 = 3, then 4. Key -23302 lists cut positions instead, one fewer than the
// outputs, and negative ones count from the end: 2 and -3 on 10 cut at 2 and 7, giving sizes 2, 5
// and 3.
INSTANTIATE_TEST_SUITE_P(
    Table, SliceTable,
    ::testing::Values(SliceCase{"even_shares_3_3_4", "-23300=3,-233,-233,-233 1=0", 3, {10}, {{3}, {3}, {4}}},
                      SliceCase{"chunk_channels", "-23300=2,-233,-233 1=0", 2, {2, 2, 8}, {{2, 2, 4}, {2, 2, 4}}},
                      SliceCase{"sizes_on_w", "-23300=3,2,5,3 1=2", 3, {10, 2, 1}, {{2, 2, 1}, {5, 2, 1}, {3, 2, 1}}},
                      SliceCase{"last_share_takes_the_rest", "-23300=2,3,-233 1=-1", 2, {7, 2}, {{3, 2}, {4, 2}}},
                      SliceCase{"indices", "-23302=2,2,-3 1=1", 3, {1, 10, 1}, {{1, 2, 1}, {1, 5, 1}, {1, 3, 1}}}));

TEST(Slice, CopiesTheRightValues)
{
    std::vector<nn::Mat> out;
    // Axis 1 is h: one row goes to the first output and the remaining two to the second.
    ASSERT_TRUE(run_layer("Slice", "-23300=2,1,-233 1=1", {iota_tensor({2, 3, 1})}, out, 2));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 1}));
    EXPECT_EQ(values(out[1]), (std::vector<float>{2, 3, 4, 5}));
}

TEST(Slice, RefusesPartsThatDoNotFit)
{
    std::vector<nn::Mat> out;
    // 6 + 6 is more than the 10 values there are.
    EXPECT_FALSE(run_layer("Slice", "-23300=2,6,6 1=0", {iota_tensor({10})}, out, 2));
    // Three sizes are given for two outputs.
    EXPECT_FALSE(run_layer("Slice", "-23300=3,2,2,2 1=0", {iota_tensor({10})}, out, 2));
    // Axis 3 is out of range for a 2-D input.
    EXPECT_FALSE(run_layer("Slice", "-23300=2,-233,-233 1=3", {iota_tensor({4, 2})}, out, 2));
}

struct PaddingCase
{
    const char* name;
    // Keys 0 to 3 pad top, bottom, left and right, and 7 and 8 pad before and after along the
    // channels, or the depth for 4-D. Key 4 picks the mode, 0 constant, 1 replicate, 2 reflect,
    // and key 5 the constant.
    const char* keys;
    std::vector<int> in;
    std::vector<int> out;
    // Replicate repeats the edge value, while reflect mirrors around it without repeating it: 1 2
    // 3 with two more on the left becomes 3 2 1 2 3.
    std::vector<float> expected;
};

void PrintTo(const PaddingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PaddingTable : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(PaddingTable, PadsByMode)
{
    const PaddingCase& c = GetParam();
    std::vector<nn::Mat> out;
    // Counting starts at 1, so an input value cannot be mistaken for the default padding of 0.
    nn::Status s = run_layer("Padding", c.keys, {iota_tensor(c.in, 1.f)}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), c.out);
    EXPECT_EQ(values(out[0]), c.expected);
}

// Inputs hold 1, 2, 3, ...
INSTANTIATE_TEST_SUITE_P(
    Table, PaddingTable,
    ::testing::Values(
        PaddingCase{"constant_1d", "2=1 3=2 5=9.0", {3}, {6}, {9, 1, 2, 3, 9, 9}},
        PaddingCase{"replicate_1d", "2=2 3=1 4=1", {3}, {6}, {1, 1, 1, 2, 3, 3}},
        PaddingCase{"reflect_1d", "2=2 3=2 4=2", {3}, {7}, {3, 2, 1, 2, 3, 2, 1}},
        PaddingCase{"constant_2d", "0=1 1=0 2=0 3=1", {2, 2}, {3, 3}, {0, 0, 0, 1, 2, 0, 3, 4, 0}},
        PaddingCase{"replicate_2d", "0=1 1=1 2=1 3=0 4=1", {2, 2}, {3, 4}, {1, 1, 2, 1, 1, 2, 3, 3, 4, 3, 3, 4}},
        PaddingCase{
            "reflect_2d", "0=1 1=1 2=1 3=1 4=2", {2, 2}, {4, 4}, {4, 3, 4, 3, 2, 1, 2, 1, 4, 3, 4, 3, 2, 1, 2, 1}},
        PaddingCase{"channels_constant", "7=1 8=1 5=-1.0", {2, 1, 1}, {2, 1, 3}, {-1, -1, 1, 2, -1, -1}},
        PaddingCase{"channels_replicate", "7=1 4=1", {1, 1, 2}, {1, 1, 3}, {1, 1, 2}},
        PaddingCase{"channels_reflect", "8=1 4=2", {1, 1, 2}, {1, 1, 3}, {1, 2, 1}},
        PaddingCase{"depth_4d", "7=1 5=7.0", {1, 1, 1, 2}, {1, 1, 2, 2}, {7, 1, 7, 2}},
        PaddingCase{"nothing_passes_through", "", {2, 2}, {2, 2}, {1, 2, 3, 4}}));

TEST(Padding, PerChannelValuesFollowTheOutputChannel)
{
    std::vector<nn::Mat> out;
    // Key 6 is the number of padding values read from the weights, one per output channel: two
    // input channels plus the one that 7=1 adds in front.
    ASSERT_TRUE(run_layer("Padding", "2=1 7=1 6=3", {iota_tensor({1, 1, 2}, 1.f)}, out, 1,
                          layer_test::raw_floats({10.f, 20.f, 30.f})));
    // Output channel 0 is a new plane of value 10; channels 1 and 2 are the inputs with pads 20, 30.
    EXPECT_EQ(values(out[0]), (std::vector<float>{10, 10, 20, 1, 30, 2}));
}

TEST(Padding, RefusesReflectWiderThanTheAxisAndNegativePads)
{
    std::vector<nn::Mat> out;
    // Mirroring without the edge leaves two values to copy from an axis of three, so a pad of 2
    // works, as in reflect_1d, and 3 does not.
    EXPECT_FALSE(run_layer("Padding", "2=3 4=2", {iota_tensor({3})}, out));
    nn::Net net;
    EXPECT_FALSE(layer_test::load_layer(net, "Padding", "0=-1"));
    // Modes end at 2.
    EXPECT_FALSE(layer_test::load_layer(net, "Padding", "4=3"));
    // Two billion still fits a 32-bit int, so it parses as a number and the layer itself has to
    // refuse it.
    EXPECT_FALSE(layer_test::load_layer(net, "Padding", "0=2000000000"));
    // Large pads on every axis multiply to an absurd size: refused, not allocated.
    EXPECT_FALSE(
        run_layer("Padding", "0=1000000 1=1000000 2=1000000 3=1000000 7=1000000", {iota_tensor({1, 1, 1})}, out));
}

struct InterpCase
{
    const char* name;
    // Key 0 is the method: 1 nearest, 2 bilinear, 3 bicubic. Keys 1 and 2 scale height and width,
    // 3 and 4 give the output height and width directly, and 6=1 aligns the corners.
    const char* keys;
    std::vector<int> in_shape;
    // With samples 0 and 4 the weights can be read off the result: a quarter of the way gives 1.
    // With aligned corners, four outputs over two samples step by 1/3, so the second is 4/3.
    std::vector<float> in;
    std::vector<int> out_shape;
    std::vector<float> expected;
};

void PrintTo(const InterpCase& c, std::ostream* os)
{
    *os << c.name;
}

class InterpTable : public ::testing::TestWithParam<InterpCase>
{
};

// The input's rank decides what is resized. A 2-D input keeps its h even when a height scale of 3
// is given, and a 1-D input is taken as channels of one value each, so {5, 6} becomes two planes
// filled with 5 and 6.
TEST_P(InterpTable, Resamples)
{
    const InterpCase& c = GetParam();
    std::vector<nn::Mat> out;
    nn::Status s = run_layer("Interp", c.keys, {tensor(c.in_shape, c.in)}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), c.out_shape);
    expect_values_near(values(out[0]), c.expected);
}

// Rows of [0, 4] (or 0 1 2 3 for bicubic) widened; heights of 1 stay 1 via height_scale 1.
INSTANTIATE_TEST_SUITE_P(
    Table, InterpTable,
    ::testing::Values(
        InterpCase{"nearest_scale", "0=1 1=1.0 2=2.0", {2, 1, 1}, {0, 4}, {4, 1, 1}, {0, 0, 4, 4}},
        // r = in/out = 2/3: sources 0, 0, 1.
        InterpCase{"nearest_size", "0=1 3=1 4=3", {2, 1, 1}, {0, 4}, {3, 1, 1}, {0, 0, 4}},
        // Half-pixel centres: sources -0.25 (clamped), 0.25, 0.75, 1.25 (clamped).
        InterpCase{"bilinear", "0=2 1=1.0 2=2.0", {2, 1, 1}, {0, 4}, {4, 1, 1}, {0, 1, 3, 4}},
        InterpCase{"bilinear_align_corners",
                   "0=2 1=1.0 2=2.0 6=1",
                   {2, 1, 1},
                   {0, 4},
                   {4, 1, 1},
                   {0, 1.3333333f, 2.6666667f, 4}},
        InterpCase{
            "bilinear_both_axes", "0=2 3=2 4=2 6=1", {3, 3, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {2, 2, 1}, {0, 2, 6, 8}},
        // Source positions -0.25, 0.25, 0.75, ...; at t = 0.25 the four taps (distances 1.25,
        // 0.25, 0.75, 1.75) weigh -0.10546875, 0.87890625, 0.26171875, -0.03515625 (A = -0.75
        // does not reproduce a ramp exactly: 1.25 becomes 1.296875). Taps past the ends read the
        // edge value: the first output reads 0, 0, 0, 1.
        InterpCase{
            "bicubic",
            "0=3 1=1.0 2=2.0",
            {4, 1, 1},
            {0, 1, 2, 3},
            {8, 1, 1},
            {-0.10546875f, 0.19140625f, 0.66796875f, 1.296875f, 1.703125f, 2.33203125f, 2.80859375f, 3.10546875f}},
        InterpCase{"2d_resizes_w_only", "0=1 1=3.0 2=2.0", {2, 2}, {0, 1, 2, 3}, {4, 2}, {0, 0, 1, 1, 2, 2, 3, 3}},
        InterpCase{"1d_becomes_planes", "0=1 3=2 4=3", {2}, {5, 6}, {3, 2, 2}, {5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6}},
        InterpCase{"same_size_passes_through", "0=2", {2, 1, 1}, {0, 4}, {2, 1, 1}, {0, 4}}));

TEST(Interp, TakesTheSizeOfASecondInput)
{
    std::vector<nn::Mat> out;
    // With 5=1 the second input supplies only the target w = 4 and h = 2. The row 0 0 4 4 appears
    // twice because the single source row serves both output rows.
    nn::Status s = run_layer("Interp", "0=1 5=1", {tensor({2, 1, 1}, {0, 4}), iota_tensor({4, 2, 1})}, out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(shape(out[0]), (std::vector<int>{4, 2, 1}));
    EXPECT_EQ(values(out[0]), (std::vector<float>{0, 0, 4, 4, 0, 0, 4, 4}));
}

TEST(Interp, RefusesTypeZeroAndExpressions)
{
    nn::Net net;
    // Methods run from 1 to 3, so 0 and 4 fall just outside on either side.
    EXPECT_FALSE(layer_test::load_layer(net, "Interp", "0=0"));
    EXPECT_FALSE(layer_test::load_layer(net, "Interp", "0=4"));
    // A size given as an expression string is refused at load, not ignored.
    EXPECT_FALSE(layer_test::load_layer(net, "Interp", "0=1 9=\"2*w\""));
    // Each side fits an int, but their product of 10^10 is beyond 32 bits.
    EXPECT_FALSE(layer_test::load_layer(net, "Interp", "0=1 3=100000 4=100000"));
}

TEST(Interp, RefusesAbsurdOutputSizes)
{
    std::vector<nn::Mat> out;
    // 2 * 1e30 is far outside the range of int, and converting such a float to int is undefined in
    // C++, so the size must be checked before it is converted.
    nn::Status s = run_layer("Interp", "0=1 1=1.0 2=1e30", {iota_tensor({2, 2, 1})}, out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("makes no sense"), std::string::npos) << s.message();
    // The opposite end: 2 * 0.001 comes to less than one pixel, and an empty output is refused.
    EXPECT_FALSE(run_layer("Interp", "0=2 1=0.001 2=0.001", {iota_tensor({2, 2, 1})}, out));
}

TEST(Reshape, RefusesWrongCountsAndBadKeys)
{
    std::vector<nn::Mat> out;
    // 5 * 2 is 10, not 12. The message has to give the input's count.
    nn::Status s = run_layer("Reshape", "0=5 1=2", {iota_tensor({3, 2, 2})}, out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("12 values"), std::string::npos) << s.message();
    // -1 cannot be filled in, since 12 is not a multiple of 5.
    EXPECT_FALSE(run_layer("Reshape", "0=-1 1=5", {iota_tensor({3, 2, 2})}, out));
    nn::Net net;
    // Two unknown sizes have no single answer, so this fails before there is an input.
    EXPECT_FALSE(layer_test::load_layer(net, "Reshape", "0=-1 1=-1"));
    EXPECT_FALSE(layer_test::load_layer(net, "Reshape", "0=-5"));
    // h is given without w. The line above uses a negative size other than -1, and the line below
    // an expression string.
    EXPECT_FALSE(layer_test::load_layer(net, "Reshape", "1=3"));
    EXPECT_FALSE(layer_test::load_layer(net, "Reshape", "0=3 6=\"w,h\""));
}

TEST(Permute, RefusesAnOrderTheRankDoesNotHave)
{
    std::vector<nn::Mat> out;
    // The number of orders is the factorial of the rank: 0 to 5 for 3-D, 0 and 1 for 2-D. Order 6
    // is valid for 4-D, so only the input shows that it is wrong here.
    EXPECT_FALSE(run_layer("Permute", "0=6", {iota_tensor({3, 2, 2})}, out));
    EXPECT_FALSE(run_layer("Permute", "0=2", {iota_tensor({3, 2})}, out));
    nn::Net net;
    // 4-D has 24 orders, 0 to 23, so 24 fits no rank and is refused at load.
    EXPECT_FALSE(layer_test::load_layer(net, "Permute", "0=24"));
}

TEST(ShuffleChannel, RefusesChannelsNotDivisibleByTheGroup)
{
    std::vector<nn::Mat> out;
    // Six channels do not split into four equal groups, which shows only once the input is known.
    EXPECT_FALSE(run_layer("ShuffleChannel", "0=4", {iota_tensor({1, 1, 6})}, out));
}

TEST(PixelShuffle, ReorgUndoesIt)
{
    const nn::Mat in = iota_tensor({3, 2, 8});
    std::vector<nn::Mat> up, down;
    // The factor of 2 turns 8 channels into 8 / 4 = 2 and doubles both w and h.
    ASSERT_TRUE(run_layer("PixelShuffle", "0=2", {in}, up));
    EXPECT_EQ(shape(up[0]), (std::vector<int>{6, 4, 2}));
    ASSERT_TRUE(run_layer("Reorg", "0=2", {up[0]}, down));
    EXPECT_EQ(values(down[0]), values(in));
    ASSERT_TRUE(run_layer("PixelShuffle", "0=2 1=1", {in}, up));
    // Both layers need the same channel order for the round trip. Plain Reorg after PixelShuffle
    // with 1=1 would return the channels as 0, 2, 4, 6, 1, 3, 5, 7.
    ASSERT_TRUE(run_layer("Reorg", "0=2 1=1", {up[0]}, down));
    EXPECT_EQ(values(down[0]), values(in));
}

} // namespace

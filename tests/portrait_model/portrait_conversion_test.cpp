// The converted networks against their own runtime: the expression net's seven probabilities
// the face detector's presence at both scales (the crop shrunk into a frame, the crop as it
// is) and the eye openness from the face-mesh network's landmarks, for every face (and every whole picture without one)
// of the shared photos, prepared as the program prepares them, must match the outputs that face-api with the tfjs CPU
// backend gave for the same crops (tests/data/portrait_model/reference.txt, made by scripts/portrait-reference.sh).
#include "tests/portrait_model/portrait_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

struct ReferenceCrop
{
    std::string file;
    int face = -1; // index among the detector's faces; -1: the whole picture
    float probabilities[7] = {};
    float presence = 0.0f;      // the crop shrunk into a frame
    float presence_full = 0.0f; // the crop as it is
    float eyes = 0.0f;          // eyelid gaps over eye widths
};

// Test names and failure messages show the crop, not the struct's bytes.
void PrintTo(const ReferenceCrop& c, std::ostream* os)
{
    *os << c.file << " face " << c.face;
}

std::vector<ReferenceCrop> reference_crops()
{
    std::vector<ReferenceCrop> crops;
    std::ifstream in(std::string(TARNOVEL_SOURCE_DIR) + "/tests/data/portrait_model/reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReferenceCrop crop;
        fields >> crop.file >> crop.face;
        for (float& p : crop.probabilities) {
            fields >> p;
        }
        fields >> crop.presence >> crop.presence_full >> crop.eyes;
        if (fields) {
            crops.push_back(crop);
        }
    }
    return crops;
}

std::string crop_name(const testing::TestParamInfo<ReferenceCrop>& param_info)
{
    std::string name = param_info.param.file.substr(0, param_info.param.file.rfind('.'));
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name + (param_info.param.face < 0 ? "_whole" : "_face" + std::to_string(param_info.param.face));
}

class ConversionTest : public testing::TestWithParam<ReferenceCrop>
{
};

} // namespace

TEST(ConversionReference, CoversAtLeastFifteenFaces)
{
    int faces = 0;
    for (const ReferenceCrop& crop : reference_crops()) {
        faces += crop.face >= 0;
    }
    EXPECT_GE(faces, 15);
}

TEST_P(ConversionTest, MatchesTheNetworksOwnRuntime)
{
    const ReferenceCrop& expected = GetParam();
    std::string why;
    const std::string path = portrait_test::shared_photo(expected.file, why);
    if (path.empty()) {
        PORTRAIT_SKIP_OR_FAIL(why);
    }
    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    const cv::Mat rgb = model.rgb(path);
    ASSERT_FALSE(rgb.empty());
    const std::vector<cv::Rect> faces = model.faces(rgb);
    cv::Rect area;
    if (expected.face >= 0) {
        ASSERT_LT(size_t(expected.face), faces.size())
            << "the detector found fewer faces than when the reference was made";
        area = faces[size_t(expected.face)];
    } else {
        ASSERT_TRUE(faces.empty()) << "the detector now finds a face";
    }
    const nn::Mat in0 = model.input(rgb, area);
    const std::vector<float> probabilities = model.blob(in0, "expression_probabilities");
    ASSERT_EQ(probabilities.size(), 7u);
    double worst = 0.0;
    for (int k = 0; k < 7; ++k) {
        EXPECT_NEAR(probabilities[size_t(k)], expected.probabilities[k], 1e-3) << "class " << k;
        worst = std::max(worst, std::abs(double(probabilities[size_t(k)]) - expected.probabilities[k]));
    }
    // The graph keeps the detector's best logit; the reference gives its sigmoid.
    double presence_difference[2] = {};
    const char* logits[2] = {"face_best_logit", "face_full_best_logit"};
    const float expected_presence[2] = {expected.presence, expected.presence_full};
    for (int k = 0; k < 2; ++k) {
        const std::vector<float> logit = model.blob(in0, logits[k]);
        ASSERT_EQ(logit.size(), 1u);
        const double presence = 1.0 / (1.0 + std::exp(-double(logit[0])));
        EXPECT_NEAR(presence, expected_presence[k], 1e-3) << logits[k];
        presence_difference[k] = std::abs(presence - expected_presence[k]);
    }
    const std::vector<float> eyes = model.blob(in0, "term_eyes");
    ASSERT_EQ(eyes.size(), 1u);
    EXPECT_NEAR(eyes[0], expected.eyes, 1e-3);
    std::cout << "largest difference: expression " << worst << ", face presence shrunk " << presence_difference[0]
              << ", full size " << presence_difference[1] << ", eyes " << std::abs(double(eyes[0]) - expected.eyes)
              << "\n";
}

INSTANTIATE_TEST_SUITE_P(SharedPhotos, ConversionTest, testing::ValuesIn(reference_crops()), crop_name);

// What the measures model's score means, checked on the test photos: a sharp, well-lit
// portrait outscores its blurred, darkened and over-exposed copies; every photo scores
// positive; a file scores the same on every run; one reference score is pinned.
#include "measures_model/measures_model.h"
#include "scoring/image_decoding.h"
#include "scoring/memory_budget.h"
#include "scoring/model_cache.h"
#include "scoring/network_scorer.h"
#include "scoring/photo_scoring.h"
#include "scoring/preparation.h"
#include "tests/measures_model/model_reference.h"
#include "tests/measures_model/temp_dir.h"
#include "tests/support/cascade.h"
#include "tests/support/test_data.h"

#include "tests/support/degradations.h"
#include "tests/support/photo_labels.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The photos whose first face rectangle is a real face (tests/data/photos/labels.txt).
const std::vector<std::string> face_photos = test_support::photos_labelled("face");

std::string test_name(const std::string& file)
{
    std::string name = file;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

// The measures model written into a fresh folder and loaded through the program's own model
// cache, with the face cascade that the program reads from its data folder.
class MeasuresModel
{
public:
    MeasuresModel()
        : written_(measures_model::write_measures_model(dir_.path().string())),
          cache_(path_of(model_writer::param_file_name), path_of(model_writer::weights_file_name),
                 QString::fromStdString(test_support::cascade_file())),
          models_(cache_.refresh())
    {
        EXPECT_TRUE(written_) << written_.message();
        EXPECT_TRUE(models_->network.net) << models_->network.error.toStdString();
        EXPECT_TRUE(models_->faces.finder) << models_->faces.error.toStdString();
    }

    // The whole scoring of a photo file, exactly as the program does it: probed within the
    // memory budget, then loaded and scored.
    double predict(const std::string& path) const
    {
        const QString file = QString::fromStdString(path);
        const scoring::Prediction prediction = scoring::predict_probed(
            file, scoring::probe_photo(file, static_cast<int64_t>(scoring::memory_budget_bytes())), *models_);
        EXPECT_EQ(prediction.problem, scoring::Problem::none) << prediction.detail.toStdString();
        return prediction.score;
    }

    // The faces of an R, G, B picture, in the order the preparation takes them.
    std::vector<cv::Rect> faces(const cv::Mat& rgb) const
    {
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
        return models_->faces.finder->find_faces(grey, nullptr);
    }

    // The program's face crop of a decoded B, G, R picture.
    cv::Mat detect_face(const cv::Mat& bgr) const { return scoring::detect_face_bgr(bgr, *models_->faces.finder); }

    // The score of a 224 x 224 R, G, B crop.
    double score(const cv::Mat& rgb_224) const
    {
        const scoring::NetworkOutput out =
            scoring::ncnn_inference(*models_->network.net, scoring::to_input_tensor(rgb_224));
        EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
        EXPECT_EQ(out.values.size(), 1u);
        return out.values.size() == 1 ? double(out.values[0]) : std::nan("");
    }

    nn::Mat blob(const nn::Mat& in0, const std::string& name) const
    {
        std::string error;
        nn::Mat out =
            model_reference::run_blob(path_of(model_writer::param_file_name).toStdString(),
                                      path_of(model_writer::weights_file_name).toStdString(), in0, name, error);
        EXPECT_TRUE(error.empty()) << error;
        return out;
    }

private:
    QString path_of(const char* file) const { return QString::fromStdString((dir_.path() / file).string()); }

    TempDir dir_;
    nn::Status written_;
    scoring::ModelCache cache_;
    std::shared_ptr<const scoring::Models> models_;
};

// The face cut at a given rectangle and scaled like the preparation scales it.
cv::Mat crop_224(const cv::Mat& rgb, const cv::Rect& face)
{
    cv::Mat out;
    cv::resize(rgb(face), out, cv::Size(measures_model::input_size, measures_model::input_size));
    return out;
}

cv::Mat to_rgb(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

class FacePhotoTest : public testing::TestWithParam<std::string>
{
};

} // namespace

// The copies are cut at the original's face rectangle: the property is about the model, and
// a detector that loses the face on a degraded copy (it does on several) would compare a
// different picture.
TEST_P(FacePhotoTest, OriginalOutscoresEveryDegradedCopy)
{
    TARNOVEL_GTEST_DATA(path, "photos/" + GetParam());
    const cv::Mat bgr = scoring::decode_photo(QString::fromStdString(path)).bgr;
    ASSERT_FALSE(bgr.empty());
    const cv::Mat rgb = to_rgb(bgr);
    const MeasuresModel model;
    const std::vector<cv::Rect> faces = model.faces(rgb);
    ASSERT_FALSE(faces.empty()) << "no face found";
    const cv::Mat original_crop = crop_224(rgb, faces.front());
    ASSERT_EQ(cv::norm(original_crop, model.detect_face(bgr), cv::NORM_INF), 0.0)
        << "the crop differs from the program's";

    const double original = model.score(original_crop);
    EXPECT_EQ(original, model.predict(path));
    for (const test_degradations::Degradation& degradation : test_degradations::all) {
        const double copy = model.score(crop_224(to_rgb(degradation.apply(bgr)), faces.front()));
        EXPECT_GT(original, copy) << degradation.name;
    }
}

// Each measure separately, against the formulas in double precision, so that a broken layer
// is named by the measure it feeds.
TEST_P(FacePhotoTest, MeasuresAgreeWithTheFormulas)
{
    TARNOVEL_GTEST_DATA(path, "photos/" + GetParam());
    const cv::Mat bgr = scoring::decode_photo(QString::fromStdString(path)).bgr;
    ASSERT_FALSE(bgr.empty());
    const MeasuresModel model;
    const cv::Mat crop = model.detect_face(bgr);
    const nn::Mat in0 = model_reference::to_mat(scoring::to_input_tensor(crop));
    const model_reference::Measures expected = model_reference::measures(in0);

    const nn::Mat focus = model.blob(in0, "focus");
    ASSERT_EQ(focus.total(), 1u);
    EXPECT_NEAR(focus[0], expected.focus, 1e-4);
    const nn::Mat contrast = model.blob(in0, "contrast");
    ASSERT_EQ(contrast.total(), 1u);
    EXPECT_NEAR(contrast[0], expected.contrast, 1e-4);
    const nn::Mat exposure = model.blob(in0, "exposure");
    ASSERT_EQ(exposure.total(), 1u);
    EXPECT_NEAR(exposure[0], expected.exposure, 1e-6);
    const nn::Mat clipped = model.blob(in0, "clipped_fraction");
    ASSERT_EQ(clipped.total(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(clipped[i], expected.clipped[i], 1e-6) << "clipped fraction " << i;
    }
    EXPECT_NEAR(model.score(crop), expected.score, 1e-4 * expected.score);
}

INSTANTIATE_TEST_SUITE_P(SharedPhotos, FacePhotoTest, testing::ValuesIn(face_photos),
                         [](const testing::TestParamInfo<std::string>& param_info) {
                             return test_name(param_info.param);
                         });

class EveryPhotoTest : public testing::TestWithParam<test_data::FileCase>
{
};

// Negative scores mean "message only" to the window, so no real photo may come out negative.
TEST_P(EveryPhotoTest, ScoresPositive)
{
    TARNOVEL_GTEST_DATA(path, "photos/" + GetParam().name);
    const double score = MeasuresModel().predict(path);
    EXPECT_GT(score, 0.0);
    EXPECT_LT(score, 100.0);
}

INSTANTIATE_TEST_SUITE_P(SharedPhotos, EveryPhotoTest,
                         testing::ValuesIn(test_data::file_cases("photos", {".jpg", ".png"})),
                         test_data::file_case_name<testing::TestParamInfo<test_data::FileCase>>);

struct SyntheticCase
{
    const char* name;
    void (*paint)(cv::Mat& rgb);
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const SyntheticCase& c, std::ostream* os)
{
    *os << c.name;
}

// Alternating single pixels of two grey levels: the largest Laplacian a crop can have.
void paint_checkerboard(cv::Mat& rgb, uchar dark, uchar light)
{
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            const uchar v = (x + y) % 2 ? light : dark;
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(v, v, v);
        }
    }
}

class SyntheticCropTest : public testing::TestWithParam<SyntheticCase>
{
};

// Flat, saturated and noisy crops sit where the logarithms and the clipping ramps are at
// their limits: the score stays finite, positive and equal to the formula.
TEST_P(SyntheticCropTest, ScoresPositiveAndMatchesTheFormula)
{
    cv::Mat rgb(measures_model::input_size, measures_model::input_size, CV_8UC3);
    GetParam().paint(rgb);
    const double score = MeasuresModel().score(rgb);
    EXPECT_TRUE(std::isfinite(score));
    // The bounds the model promises for any 8-bit crop.
    EXPECT_GT(score, 1e-5);
    EXPECT_LT(score, 99.7);
    const double expected = model_reference::measures(model_reference::to_mat(scoring::to_input_tensor(rgb))).score;
    EXPECT_NEAR(score, expected, 1e-4 * expected);
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, SyntheticCropTest,
    testing::Values(SyntheticCase{"black", [](cv::Mat& m) { m.setTo(cv::Scalar(0, 0, 0)); }},
                    SyntheticCase{"white", [](cv::Mat& m) { m.setTo(cv::Scalar(255, 255, 255)); }},
                    SyntheticCase{"mid_grey", [](cv::Mat& m) { m.setTo(cv::Scalar(128, 128, 128)); }},
                    SyntheticCase{"pure_red", [](cv::Mat& m) { m.setTo(cv::Scalar(255, 0, 0)); }},
                    SyntheticCase{"noise",
                                  [](cv::Mat& m) {
                                      cv::RNG rng(3);
                                      rng.fill(m, cv::RNG::UNIFORM, 0, 256);
                                  }},
                    SyntheticCase{"pixel_checkerboard", [](cv::Mat& m) { paint_checkerboard(m, 0, 255); }},
                    SyntheticCase{"unclipped_checkerboard", [](cv::Mat& m) { paint_checkerboard(m, 16, 239); }}),
    [](const testing::TestParamInfo<SyntheticCase>& param_info) { return std::string(param_info.param.name); });

// A fresh model and detector for every run, as after a restart of the program.
TEST(MeasuresModelScore, SameFileScoresTheSameOnEveryRun)
{
    for (const char* file : {"grace_hopper.jpg", "bar55.jpg", "2008_007676.jpg"}) {
        TARNOVEL_GTEST_DATA(path, std::string("photos/") + file);
        const double first = MeasuresModel().predict(path);
        for (int run = 1; run < 3; ++run) {
            const double again = MeasuresModel().predict(path);
            // Bit for bit: the same value and the same sign of zero.
            std::uint64_t again_bits = 0;
            std::uint64_t first_bits = 0;
            std::memcpy(&again_bits, &again, sizeof again);
            std::memcpy(&first_bits, &first, sizeof first);
            EXPECT_EQ(again_bits, first_bits) << file << " run " << run;
        }
    }
}

// Pinned from this model on grace_hopper.jpg; a change in any layer, weight or in the
// preparation moves it.
TEST(MeasuresModelScore, ReferencePhotoScoreIsPinned)
{
    constexpr double pinned = 80.948;
    TARNOVEL_GTEST_DATA(path, "photos/grace_hopper.jpg");
    EXPECT_NEAR(MeasuresModel().predict(path), pinned, 1e-4 * pinned);
}

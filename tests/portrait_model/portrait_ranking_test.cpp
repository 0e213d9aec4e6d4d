// What the portrait model's score means on the shared photos (faces as listed in their
// ATTRIBUTION.md): every photo showing a face above every photo without one, smiles above
// neutral faces, no ties, scores in (0, 100) and the same on every run, a sharp, well-exposed
// face above its blurred, darkened and blown-out copies, a shaken or defocused smile below every
// sharp neutral face, and a whole picture of a face the cascade misses (the camera turned)
// above every photo without a face.
#include "tests/portrait_model/camera_faults.h"
#include "tests/portrait_model/portrait_fixture.h"

#include "scoring/preparation.h"
#include "tests/support/degradations.h"
#include "tests/support/photo_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>

namespace {

// The labelled shared photos (tests/data/photos/labels.txt).
const std::vector<std::string> face_photos = test_support::photos_labelled("face");
const std::vector<std::string> no_face_photos = test_support::photos_labelled("no_face");
const std::vector<std::string> smiling = test_support::photos_labelled("smiling");
const std::vector<std::string> not_smiling = test_support::photos_labelled("not_smiling");

// Every listed photo scored once, as the program scores it; shared by the ranking tests.
class RankingTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        scores_ = new std::map<std::string, double>;
        const portrait_test::PortraitModel model;
        if (!model.loaded()) {
            load_error_ = new std::string(model.error());
            return;
        }
        for (const auto* list : {&face_photos, &no_face_photos}) {
            for (const std::string& file : *list) {
                std::string why;
                const std::string path = portrait_test::shared_photo(file, why);
                if (path.empty()) {
                    missing_ = new std::string(why);
                    missing_file_ = new std::string(file);
                    return;
                }
                (*scores_)[file] = model.predict(path);
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete scores_;
        delete missing_;
        delete missing_file_;
        delete load_error_;
        scores_ = nullptr;
        missing_ = nullptr;
        missing_file_ = nullptr;
        load_error_ = nullptr;
    }
    void SetUp() override
    {
        if (missing_) {
            const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
            test_data::note_missing(std::string(info->test_suite_name()) + "." + info->name(),
                                    test_data::find("photos/" + *missing_file_));
            PORTRAIT_SKIP_OR_FAIL(*missing_);
        }
        ASSERT_EQ(load_error_, nullptr) << *load_error_;
    }

    static double score(const std::string& file) { return scores_->at(file); }

    static std::map<std::string, double>* scores_;
    static std::string* missing_;
    static std::string* missing_file_;
    static std::string* load_error_;
};

std::map<std::string, double>* RankingTest::scores_ = nullptr;
std::string* RankingTest::missing_ = nullptr;
std::string* RankingTest::missing_file_ = nullptr;
std::string* RankingTest::load_error_ = nullptr;

} // namespace

TEST_F(RankingTest, EveryFaceAboveEveryPhotoWithoutOne)
{
    for (const std::string& face : face_photos) {
        for (const std::string& other : no_face_photos) {
            EXPECT_GT(score(face), score(other)) << face << " against " << other;
        }
    }
}

TEST_F(RankingTest, SmilesAboveNeutralFaces)
{
    for (const std::string& smile : smiling) {
        for (const std::string& other : not_smiling) {
            EXPECT_GT(score(smile), score(other)) << smile << " against " << other;
        }
    }
}

TEST_F(RankingTest, NoTwoPhotosTie)
{
    for (auto a = scores_->begin(); a != scores_->end(); ++a) {
        for (auto b = std::next(a); b != scores_->end(); ++b) {
            EXPECT_NE(a->second, b->second) << a->first << " and " << b->first;
        }
    }
}

TEST_F(RankingTest, ScoresLieStrictlyBetweenZeroAndHundred)
{
    for (const auto& [file, value] : *scores_) {
        EXPECT_GT(value, 0.0) << file;
        EXPECT_LT(value, 100.0) << file;
    }
}

TEST_F(RankingTest, SameScoreOnEveryRun)
{
    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    for (const auto& [file, value] : *scores_) {
        std::string why;
        EXPECT_EQ(model.predict(portrait_test::shared_photo(file, why)), value) << file;
    }
}

namespace {

// Portraits turned until the frontal cascade finds no face: the program then scores the whole
// picture, and the face in it must still count.
struct TurnedPortrait
{
    const char* file;
    double degrees;
};
const TurnedPortrait turned_portraits[] = {
    {"astronaut.png", 30}, {"astronaut.png", -30},   {"jesper_2.jpg", 30},
    {"jesper_2.jpg", -30}, {"grace_hopper.jpg", 45}, {"Alimehemet.jpg", 30},
};

} // namespace

TEST_F(RankingTest, WholePicturesOfFacesTheCascadeMissesAboveEveryPhotoWithoutOne)
{
    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    for (const TurnedPortrait& portrait : turned_portraits) {
        std::string why;
        const cv::Mat picture =
            camera_faults::turned(model.rgb(portrait_test::shared_photo(portrait.file, why)), portrait.degrees);
        ASSERT_TRUE(model.faces(picture).empty()) << portrait.file << " turned by " << portrait.degrees;
        const double whole = model.score(model.input(picture, cv::Rect()));
        for (const std::string& other : no_face_photos) {
            EXPECT_GT(whole, score(other))
                << portrait.file << " turned by " << portrait.degrees << " against " << other;
        }
    }
}

namespace {

// Blur in pixels of the 224 x 224 crop.
struct CameraFault
{
    const char* name;
    cv::Mat (*apply)(const cv::Mat& picture, double pixels_per_crop_pixel);
    // Also made on the photo at its own size. Not 5 px of shake: on a face of 100 pixels that is
    // two pixels of the photo, which the enlargement to 224 softens into a merely soft crop.
    bool at_photo_size;
};
const CameraFault camera_faults_on_the_face[] = {
    {"shaken 5 px across", [](const cv::Mat& p, double f) { return camera_faults::shake(p, 5 * f, false); }, false},
    {"shaken 7 px across", [](const cv::Mat& p, double f) { return camera_faults::shake(p, 7 * f, false); }, true},
    {"shaken 9 px across", [](const cv::Mat& p, double f) { return camera_faults::shake(p, 9 * f, false); }, true},
    {"shaken 7 px down", [](const cv::Mat& p, double f) { return camera_faults::shake(p, 7 * f, true); }, true},
    {"defocused 3 px", [](const cv::Mat& p, double f) { return camera_faults::defocus(p, 3 * f); }, true},
    {"defocused 4 px", [](const cv::Mat& p, double f) { return camera_faults::defocus(p, 4 * f); }, true},
};

} // namespace

// The blur is made twice: on the photo enlarged so that its face box is 224 pixels wide (the
// crop is then the blurred face as it is), and on the photo at its own size (the program's
// enlargement of a small face then softens the blur, as in a real photo).
TEST_F(RankingTest, ShakenAndDefocusedSmilesBelowEverySharpNeutralFace)
{
    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    for (const char* file : {"astronaut.png", "anne_helene.jpg"}) {
        std::string why;
        const cv::Mat rgb = model.rgb(portrait_test::shared_photo(file, why));
        const std::vector<cv::Rect> faces = model.faces(rgb);
        ASSERT_FALSE(faces.empty()) << file;
        const cv::Rect face = faces.front();
        const double enlargement = double(scoring::input_size) / face.width;
        const cv::Mat enlarged = camera_faults::scaled(rgb, enlargement);
        const cv::Rect enlarged_face(int(std::lround(face.x * enlargement)), int(std::lround(face.y * enlargement)),
                                     scoring::input_size, scoring::input_size);
        for (const CameraFault& fault : camera_faults_on_the_face) {
            const double on_enlarged = model.score(model.input(fault.apply(enlarged, 1.0), enlarged_face));
            const double on_photo =
                fault.at_photo_size ? model.score(model.input(fault.apply(rgb, 1.0 / enlargement), face)) : 0.0;
            for (const std::string& neutral : not_smiling) {
                EXPECT_LT(on_enlarged, score(neutral)) << file << " " << fault.name << " against " << neutral;
                EXPECT_LT(on_photo, score(neutral))
                    << file << " " << fault.name << " at the photo's size against " << neutral;
            }
        }
    }
}

namespace {

std::string photo_name(const testing::TestParamInfo<std::string>& param_info)
{
    std::string name = param_info.param.substr(0, param_info.param.rfind('.'));
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

class DegradedCopyTest : public testing::TestWithParam<std::string>
{
};

} // namespace

// The copies are cut at the original's face rectangle: the property is about the model, not
// about whether the detector still finds the face in a degraded copy.
TEST_P(DegradedCopyTest, OriginalOutscoresEveryDegradedCopy)
{
    std::string why;
    const std::string path = portrait_test::shared_photo(GetParam(), why);
    if (path.empty()) {
        PORTRAIT_SKIP_OR_FAIL(why);
    }
    const portrait_test::PortraitModel model;
    ASSERT_TRUE(model.loaded()) << model.error();
    const cv::Mat rgb = model.rgb(path);
    const std::vector<cv::Rect> faces = model.faces(rgb);
    ASSERT_FALSE(faces.empty()) << "no face found";
    const double original = model.score(model.input(rgb, faces.front()));
    EXPECT_EQ(original, model.predict(path)) << "the crop differs from the program's";
    for (const test_degradations::Degradation& degradation : test_degradations::all) {
        const double copy = model.score(model.input(degradation.apply(rgb), faces.front()));
        EXPECT_GT(original, copy) << degradation.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedPhotos, DegradedCopyTest, testing::ValuesIn(face_photos), photo_name);

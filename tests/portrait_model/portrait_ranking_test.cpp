// What the portrait model's score means on the shared photos (faces as listed in their
// ATTRIBUTION.md): every photo showing a face above every photo without one, smiles above
// neutral faces, no ties, scores in (0, 100) and the same on every run, and a sharp,
// well-exposed face above its blurred, darkened and blown-out copies.
#include "tests/portrait_model/portrait_fixture.h"

#include "tests/support/degradations.h"
#include "tests/support/photo_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

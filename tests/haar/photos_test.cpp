// Identity with OpenCV's detector on every test photo: raw candidates in order and grouped faces,
// on every build of the row scan, on one thread and on several. OpenCV needs 5 to 20 s per large
// photo on one thread, so its answer is computed once per photo and reused for every run of ours.
#include "both_detectors.h"
#include "haar/detector.h"
#include "haar/isa.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

class Photo : public haar_test::BothDetectors<test_data::FileCase>
{
protected:
    void SetUp() override
    {
        if (!loaded) {
            GTEST_SKIP() << "no cascade at " << haar_test::cascade_path();
        }
    }
};

TEST_P(Photo, SameCandidatesAndFacesAsOpenCV)
{
    TARNOVEL_GTEST_DATA(photo, "photos/" + GetParam().name);
    const cv::Mat grey = haar_test::program_grey(photo);
    ASSERT_FALSE(grey.empty());
    const bool large = grey.total() > 4'000'000;
    const std::vector<cv::Rect> raw = haar_test::opencv_detect(opencv, grey, 0);
    // A large photo's faces come from its raw candidates when none was clipped at an edge
    // (clipped ones are no longer square); otherwise OpenCV runs again.
    const bool none_clipped = std::all_of(raw.begin(), raw.end(), [&](const cv::Rect& r) {
        return r.width == r.height && r.x + r.width < grey.cols && r.y + r.height < grey.rows;
    });
    std::vector<cv::Rect> faces;
    if (large && none_clipped) {
        faces = raw;
        cv::groupRectangles(faces, 5, 0.2);
    } else {
        faces = haar_test::opencv_detect(opencv, grey, 5);
    }

    haar::ThreadRunner threads(int(std::max(4u, std::thread::hardware_concurrency())));
    const haar::Isa best = haar::best_isa();
    for (haar::Isa isa : {haar::Isa::plain, haar::Isa::avx2, haar::Isa::avx512}) {
        if (!haar::force_isa(isa)) {
            continue;
        }
        SCOPED_TRACE(haar::isa_name(isa));
        // Large photos: one thread only on the widest build; the others on all threads.
        if (!large || isa == best) {
            EXPECT_EQ(haar_test::text(detector.detect_raw(grey)), haar_test::text(raw)) << "one thread";
        }
        EXPECT_EQ(haar_test::text(detector.detect_raw(grey, &threads)), haar_test::text(raw)) << "threads";
        if (!large || isa == best) {
            EXPECT_EQ(haar_test::text(detector.detect(grey, &threads)), haar_test::text(faces)) << "faces";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, Photo, ::testing::ValuesIn(test_data::file_cases("photos", {".jpg", ".png"})),
                         test_data::file_case_name<::testing::TestParamInfo<test_data::FileCase>>);

// The attribution file's figures, as a check that the photos are the ones described.
TEST(Photos, FirstFacesAreTheDocumentedOnes)
{
    if (!haar_test::exists(haar_test::cascade_path())) {
        GTEST_SKIP() << "no cascade";
    }
    haar::Detector detector;
    std::string error;
    ASSERT_TRUE(haar::Detector::load(haar_test::cascade_path(), detector, error)) << error;
    const std::pair<const char*, const char*> expected[] = {
        {"astronaut.png", "1: 175,65,98,98"},
        {"bar55.jpg", "3: 7,155,82,82 347,159,126,126 255,223,131,131"},
        {"2008_007676.jpg",
         "7: 220,53,49,49 258,121,47,47 310,114,46,46 190,107,53,53 361,125,47,47 105,133,58,58 132,71,55,55"},
        {"wayne_exif_orientation6.jpg", "1: 161,262,59,59"},
        {"coffee.png", "0:"},
    };
    haar::ThreadRunner threads(3);
    for (const auto& [name, faces] : expected) {
        TARNOVEL_GTEST_DATA(photo, std::string("photos/") + name);
        const cv::Mat grey = haar_test::program_grey(photo);
        ASSERT_FALSE(grey.empty()) << name;
        EXPECT_EQ(haar_test::text(detector.detect(grey, &threads)), faces) << name;
    }
}

} // namespace

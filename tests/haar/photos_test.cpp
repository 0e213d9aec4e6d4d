// Identity with OpenCV's detector on every shared photo: raw candidates in order and grouped faces,
// on every build of the row scan, on one thread and on several. OpenCV needs 5 to 20 s per large
// photo on one thread, so its answer is computed once per photo and reused for every run of ours.
#include "both_detectors.h"
#include "haar/detector.h"
#include "haar/isa.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

std::vector<std::string> photo_names()
{
    std::vector<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(TARNOVEL_SHARED_DIR) / "photos";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".jpg" || ext == ".png") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

class Photo : public haar_test::BothDetectors<std::string>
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
    const cv::Mat grey = haar_test::program_grey(haar_test::photo_path(GetParam()));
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

INSTANTIATE_TEST_SUITE_P(Shared, Photo, ::testing::ValuesIn(photo_names()), test_name);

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
        const cv::Mat grey = haar_test::program_grey(haar_test::photo_path(name));
        ASSERT_FALSE(grey.empty()) << name;
        EXPECT_EQ(haar_test::text(detector.detect(grey, &threads)), faces) << name;
    }
}

} // namespace

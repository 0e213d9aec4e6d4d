// Identity with OpenCV's detector on images made to probe the delicate rules: tiny images, the
// stripe rule, odd sizes, strips, flat, noise, checkerboard and gradient, faces at the right and
// bottom edges. Every image on every build of the row scan, on one thread, on several, and with
// the tasks run in reverse order; raw candidates in order and grouped faces.
#include "both_detectors.h"
#include "haar/detector.h"
#include "haar/isa.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

// Runs the tasks on the calling thread, last first: results must not depend on completion order.
class ReverseRunner : public haar::TaskRunner
{
public:
    void run(int count, const std::function<void(int)>& task) override
    {
        for (int i = count - 1; i >= 0; --i) {
            task(i);
        }
    }
};

// A face of the test photos (a committed one), as grey, cut to its detected square.
const cv::Mat& face()
{
    static const cv::Mat f = [] {
        const cv::Mat grey = haar_test::program_grey(haar_test::photo_path("grace_hopper.jpg"));
        return grey.empty() ? cv::Mat() : grey(cv::Rect(146, 98, 237, 237)).clone();
    }();
    return f;
}

cv::Mat noise(int w, int h, int seed, int low = 0, int high = 256)
{
    cv::Mat m(h, w, CV_8UC1);
    cv::RNG rng{uint64(seed)};
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

// Pastes the face at size x size with its top-left corner at (x, y), cut off at the borders.
void paste_face(cv::Mat& image, int x, int y, int size)
{
    cv::Mat scaled;
    cv::resize(face(), scaled, cv::Size(size, size), 0, 0, cv::INTER_AREA);
    const cv::Rect target = cv::Rect(x, y, size, size) & cv::Rect(0, 0, image.cols, image.rows);
    if (target.empty()) {
        return;
    }
    scaled(cv::Rect(target.x - x, target.y - y, target.width, target.height)).copyTo(image(target));
}

cv::Mat stretched_face(int w, int h)
{
    cv::Mat m;
    cv::resize(face(), m, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return m;
}

struct Generated
{
    std::string name;
    std::function<cv::Mat()> make;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const Generated& g, std::ostream* os)
{
    *os << g.name;
}

std::vector<Generated> generated_images()
{
    std::vector<Generated> list;
    const int tiny[][2] = {{19, 30}, {20, 20}, {21, 24}, {24, 21}, {25, 25}, {30, 30}, {33, 27},
                           {36, 36}, {40, 40}, {44, 44}, {47, 52}, {51, 51}, {52, 52}, {64, 48}};
    for (const auto& s : tiny) {
        const int w = s[0], h = s[1];
        list.push_back(
            {"tiny_" + std::to_string(w) + "x" + std::to_string(h), [w, h] { return stretched_face(w, h); }});
    }
    // One stripe at this width: the last row of odd working heights is dropped at step 2.
    for (int h = 40; h <= 47; ++h) {
        const int offsets[] = {0, (h - 40) / 2, h - 40};
        for (int v = 0; v < 3; ++v) {
            const int dy = offsets[v];
            list.push_back({"stripe_40x" + std::to_string(h) + "_" + std::to_string(v), [h, dy, v] {
                                cv::Mat m = noise(40, h, 100 + h * 3 + v, 90, 170);
                                paste_face(m, 0, dy, 40);
                                return m;
                            }});
        }
    }
    const int odd[][2] = {{101, 77}, {333, 211}, {257, 129}};
    for (const auto& s : odd) {
        const int w = s[0], h = s[1];
        list.push_back({"odd_" + std::to_string(w) + "x" + std::to_string(h), [w, h] {
                            cv::Mat m = noise(w, h, w * h, 60, 200);
                            paste_face(m, w / 7, h / 9, std::min(w, h) / 2);
                            paste_face(m, w - std::min(w, h) / 3 - 1, h - std::min(w, h) / 3 - 2, std::min(w, h) / 3);
                            return m;
                        }});
    }
    list.push_back({"strip_tall_40x900", [] {
                        cv::Mat m = noise(40, 900, 7, 80, 180);
                        for (int y = 0; y + 38 <= 900; y += 75) {
                            paste_face(m, 1, y, 38);
                        }
                        return m;
                    }});
    list.push_back({"strip_wide_1200x41", [] {
                        cv::Mat m = noise(1200, 41, 8, 80, 180);
                        for (int x = 0; x + 40 <= 1200; x += 90) {
                            paste_face(m, x, 1, 40);
                        }
                        return m;
                    }});
    // The vector builds finish live windows on runs that start anywhere in a row and may cross
    // the 64-position words of its live bits: faces whose candidates straddle those edges (at
    // step 2 a word spans 128 pixels) and repeat along the row, so that runs share passes.
    list.push_back({"faces_across_words_1400x90", [] {
                        cv::Mat m = noise(1400, 90, 14, 70, 190);
                        for (int x = 100; x + 60 <= 1400; x += 128) {
                            paste_face(m, x, 10 + (x / 128) % 3 * 5, 56 + (x / 128) % 4 * 4);
                        }
                        return m;
                    }});
    list.push_back({"flat_200x150", [] { return cv::Mat(150, 200, CV_8UC1, cv::Scalar(128)); }});
    list.push_back({"noise_320x240", [] { return noise(320, 240, 9); }});
    list.push_back({"checkerboard_256x256", [] {
                        cv::Mat m(256, 256, CV_8UC1);
                        for (int y = 0; y < m.rows; ++y) {
                            for (int x = 0; x < m.cols; ++x) {
                                m.at<uchar>(y, x) = ((x / 8 + y / 8) % 2) ? 230 : 25;
                            }
                        }
                        return m;
                    }});
    list.push_back({"gradient_300x200", [] {
                        cv::Mat m(200, 300, CV_8UC1);
                        for (int y = 0; y < m.rows; ++y) {
                            for (int x = 0; x < m.cols; ++x) {
                                m.at<uchar>(y, x) = uchar((x * 255 / 299 + y * 3) % 256);
                            }
                        }
                        return m;
                    }});
    list.push_back({"face_right_edge_300x200", [] {
                        cv::Mat m = noise(300, 200, 10, 70, 190);
                        paste_face(m, 300 - 100, 40, 110);
                        return m;
                    }});
    list.push_back({"face_bottom_edge_300x200", [] {
                        cv::Mat m = noise(300, 200, 11, 70, 190);
                        paste_face(m, 90, 200 - 95, 110);
                        return m;
                    }});
    list.push_back({"face_corner_44x44", [] {
                        cv::Mat m = noise(44, 44, 12, 70, 190);
                        paste_face(m, 4, 4, 44);
                        return m;
                    }});
    list.push_back({"collage_900x700", [] {
                        cv::Mat m = noise(900, 700, 13, 40, 220);
                        const int sizes[] = {24, 30, 41, 57, 80, 120, 170, 240};
                        int x = 0, y = 0;
                        for (int s : sizes) {
                            if (x + s > 900) {
                                x = 0;
                                y += 250;
                            }
                            paste_face(m, x, y, s);
                            x += s + 13;
                        }
                        paste_face(m, 820, 620, 150);
                        return m;
                    }});
    return list;
}

std::vector<haar::Isa> supported_isas()
{
    std::vector<haar::Isa> isas;
    for (haar::Isa isa : {haar::Isa::plain, haar::Isa::avx2, haar::Isa::avx512}) {
        if (haar::isa_supported(isa)) {
            isas.push_back(isa);
        }
    }
    return isas;
}

class GeneratedImage : public haar_test::BothDetectors<Generated>
{
protected:
    void SetUp() override
    {
        if (!loaded) {
            GTEST_SKIP() << "no cascade at " << haar_test::cascade_path();
        }
        TARNOVEL_GTEST_DATA(photo, "photos/grace_hopper.jpg");
        ASSERT_FALSE(face().empty()) << "cannot decode " << photo;
        ASSERT_FALSE(detector.uses_fallback()) << detector.note();
    }
};

TEST_P(GeneratedImage, SameCandidatesAndFacesAsOpenCV)
{
    const cv::Mat grey = GetParam().make();
    const std::vector<cv::Rect> raw = haar_test::opencv_detect(opencv, grey, 0);
    const std::vector<cv::Rect> faces = haar_test::opencv_detect(opencv, grey, 5);
    haar::ThreadRunner threads(std::max(4u, std::thread::hardware_concurrency()));
    ReverseRunner reverse;
    haar::TaskRunner* runners[] = {nullptr, &threads, &reverse};
    const char* runner_names[] = {"calling thread", "threads", "reverse order"};
    for (haar::Isa isa : supported_isas()) {
        ASSERT_TRUE(haar::force_isa(isa));
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(std::string(haar::isa_name(isa)) + ", " + runner_names[r]);
            EXPECT_EQ(haar_test::text(detector.detect_raw(grey, runners[r])), haar_test::text(raw));
            EXPECT_EQ(haar_test::text(detector.detect(grey, runners[r])), haar_test::text(faces));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, GeneratedImage, ::testing::ValuesIn(generated_images()),
                         [](const ::testing::TestParamInfo<Generated>& param_info) { return param_info.param.name; });

// The images above must actually exercise the rules: candidates at all, clipped ones at the
// edges, and candidates on the rows the stripe rule could drop.
TEST(GeneratedImages, ProbeWhatTheyAreMeantTo)
{
    if (!haar_test::exists(haar_test::cascade_path())) {
        GTEST_SKIP() << "no cascade at " << haar_test::cascade_path();
    }
    TARNOVEL_GTEST_DATA(photo, "photos/grace_hopper.jpg");
    ASSERT_FALSE(face().empty()) << "cannot decode " << photo;
    cv::CascadeClassifier opencv;
    ASSERT_TRUE(opencv.load(haar_test::cascade_path()));
    cv::setNumThreads(1);
    int with_candidates = 0, clipped = 0, faces = 0;
    for (const Generated& g : generated_images()) {
        const cv::Mat grey = g.make();
        const auto raw = haar_test::opencv_detect(opencv, grey, 0);
        with_candidates += raw.empty() ? 0 : 1;
        for (const cv::Rect& r : raw) {
            clipped += r.width != r.height ? 1 : 0;
        }
        faces += int(haar_test::opencv_detect(opencv, grey, 5).size());
    }
    EXPECT_GE(with_candidates, 30);
    EXPECT_GT(clipped, 0);
    EXPECT_GT(faces, 5);
}

} // namespace

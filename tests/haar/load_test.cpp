// Loading cascades: the frontal-face cascade runs on the own evaluator; cascades it cannot
// reproduce fall back to OpenCV's classifier with a note; unusable files are errors. Also the
// detector shared by several threads at once.
#include "haar/cascade.h"
#include "haar/detector.h"
#include "support.h"
#include "tests/support/files.h"
#include "tests/support/special_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace {

// A scratch folder that lives as long as the object: tests write a cascade into it and must finish
// loading before it goes out of scope.
class TempDir
{
public:
    TempDir()
    {
        // The name of the running test is part of the path, so the object can only be made inside
        // a test. For a parameterised test that name holds a slash, as in
        // "IsAnErrorWithTheFileName/empty_file", which gives two folder levels; hence
        // create_directories below.
        path_ = std::filesystem::temp_directory_path() /
                ("tarnovel-haar-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The overload with an error code does not throw when removal fails; an exception leaving
        // a destructor would end the whole test program.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name, const std::string& content) const
    {
        std::string p = (path_ / name).string();
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is handed back. Binary mode keeps the bytes
        // as given.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

// Base of the fixtures that start from the frontal-face cascade. Those deriving from it inherit
// the skip, so they need no check of their own that the cascade exists.
class Load : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haar_test::exists(haar_test::cascade_path())) {
            GTEST_SKIP() << "no cascade at " << haar_test::cascade_path();
        }
        // Results are compared as text, so order counts; with several threads OpenCV may collect
        // its candidates in a varying order.
        cv::setNumThreads(1);
    }

    // The detector's faces and raw candidates equal OpenCV's on one thread for a face photo.
    static void expect_like_opencv(const haar::Detector& detector, const std::string& cascade)
    {
        // OpenCV reads the same file as the detector, so for a changed cascade both sides run the
        // changed version.
        cv::CascadeClassifier opencv;
        ASSERT_TRUE(opencv.load(cascade));
        const cv::Mat grey = haar_test::program_grey(haar_test::photo_path("bar55.jpg"));
        ASSERT_FALSE(grey.empty());
        // As in the identity tests, 5 yields the grouped faces that detect must match, and 0 the
        // raw candidates that detect_raw must match.
        EXPECT_EQ(haar_test::text(detector.detect(grey)), haar_test::text(haar_test::opencv_detect(opencv, grey, 5)));
        EXPECT_EQ(haar_test::text(detector.detect_raw(grey)),
                  haar_test::text(haar_test::opencv_detect(opencv, grey, 0)));
    }
};

// Agreement with OpenCV alone would not show which evaluator ran, since a fallback agrees too.
// This pins the choice itself: no fallback, and no note.
TEST_F(Load, FrontalFaceCascadeUsesTheOwnEvaluator)
{
    haar::Detector detector;
    std::string error;
    ASSERT_TRUE(haar::Detector::load(haar_test::cascade_path(), detector, error)) << error;
    EXPECT_FALSE(detector.uses_fallback());
    EXPECT_TRUE(detector.note().empty());
}

TEST_F(Load, TreeCascadeWithNegativeLeavesFallsBackToOpenCV)
{
    const std::string tree = haar_test::cascade_path("haarcascade_frontalface_alt_tree.xml");
    if (!haar_test::exists(tree)) {
        GTEST_SKIP() << "no " << tree;
    }
    haar::Detector detector;
    std::string error;
    // Falling back counts as a successful load; the reason goes into the note, not into the error
    // string.
    ASSERT_TRUE(haar::Detector::load(tree, detector, error)) << error;
    EXPECT_TRUE(detector.uses_fallback());
    EXPECT_NE(detector.note().find("negative leaf"), std::string::npos) << detector.note();
    expect_like_opencv(detector, tree);
}

// Cascades made from the frontal-face one with one property broken each.
struct Fault
{
    // Serves as test name and as file name, so it may hold only letters, digits and underscores.
    std::string name;
    // A regular expression, so a literal dot must be written as \\. in the source.
    std::string pattern; // first match is replaced
    std::string replacement;
    std::string note; // part of the expected note
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

// Load is a plain fixture without parameters, so the parameter interface is mixed in beside it.
class CascadeFault : public Load, public ::testing::WithParamInterface<Fault>
{
};

// Writes a copy of the cascade with a single fault, then expects three things: loading succeeds,
// the note names the fault, and the results still equal OpenCV's on that same copy.
TEST_P(CascadeFault, FallsBackToOpenCVWithANote)
{
    const Fault& fault = GetParam();
    TempDir dir;
    // A failed read gives an empty text, which no pattern changes, so the check for a difference
    // below stops the test.
    const std::string text = test_support::read_file(haar_test::cascade_path()).value_or("");
    const std::string changed =
        std::regex_replace(text, std::regex(fault.pattern), fault.replacement, std::regex_constants::format_first_only);
    // If the pattern matched nothing, the intact cascade would be loaded and the failure would
    // wrongly point at the loader.
    ASSERT_NE(changed, text);
    const std::string path = dir.file(fault.name + ".xml", changed);
    haar::Detector detector;
    std::string error;
    ASSERT_TRUE(haar::Detector::load(path, detector, error)) << error;
    EXPECT_TRUE(detector.uses_fallback());
    EXPECT_NE(detector.note().find(fault.note), std::string::npos) << detector.note();
    expect_like_opencv(detector, path);
}

// A rectangle is x, y, width, height and weight. Changing the weight 2. to 2.5 breaks the
// whole-number rule; 3. is still whole, so it has to be caught by the separate check of the
// layout. The tilted case adds its flag right after the list of rectangles.
INSTANTIATE_TEST_SUITE_P(Faults, CascadeFault,
                         ::testing::Values(Fault{"tilted_feature", "</rects></_>",
                                                 "</rects>\n      <tilted>1</tilted></_>", "tilted"},
                                           Fault{"fractional_weight", "3 9 14 2 2\\.", "3 9 14 2 2.5", "whole number"},
                                           Fault{"other_layout", "3 9 14 2 2\\.", "3 9 14 2 3.", "rectangle layout"}),
                         [](const ::testing::TestParamInfo<Fault>& param_info) { return param_info.param.name; });

struct Broken
{
    // File name with its extension; the error message must contain it.
    std::string name;
    std::string content;
};

// Keeps the file content out of test output. It must stay in the namespace of Broken, where
// GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Broken& b, std::ostream* os)
{
    *os << b.name;
}

class BrokenFile : public Load, public ::testing::WithParamInterface<Broken>
{
};

// Unlike the faults above, these files must not reach the fallback: load returns false and the
// detector stays unloaded.
TEST_P(BrokenFile, IsAnErrorWithTheFileName)
{
    TempDir dir;
    const std::string path = dir.file(GetParam().name, GetParam().content);
    haar::Detector detector;
    std::string error;
    EXPECT_FALSE(haar::Detector::load(path, detector, error));
    EXPECT_NE(error.find(GetParam().name), std::string::npos) << error;
    EXPECT_FALSE(detector.loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFile,
    ::testing::Values(
        Broken{"empty_file.xml", ""}, Broken{"not_xml.xml", "this is not a cascade\n"},
        Broken{"truncated_cascade.xml",
               "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade type_id=\"opencv-cascade-classifier\">"
               "<stageType>BOOST</stageType>\n<featureType>HAAR</featureType>\n<height>20</height>"},
        Broken{"no_cascade.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<a>1</a>\n</opencv_storage>\n"},
        // Found by fuzzing: OpenCV 4.6's XML reader reads through a null pointer on this.
        Broken{"bad_xml_declaration.xml", "<?xml i="},
        // Found by fuzzing: a feature that is a number makes OpenCV's node lookup throw.
        Broken{"feature_not_a_map.xml",
               "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade><stageType>BOOST</stageType>"
               "<featureType>HAAR</featureType><height>20</height><width>20</width>"
               "<stages><_><stageThreshold>1.</stageThreshold><weakClassifiers><_>"
               "<internalNodes>0 -1 0 1.</internalNodes><leafValues>1. 2.</leafValues></_></weakClassifiers></_>"
               "</stages><features><_>5</_></features></cascade>\n</opencv_storage>\n"}),
    [](const ::testing::TestParamInfo<Broken>& param_info) {
        // GoogleTest allows no dot in a test name, so the extension is cut: "empty_file.xml"
        // becomes "empty_file". The parts before the dot must therefore differ between cases.
        std::string n = param_info.param.name;
        return n.substr(0, n.find('.'));
    });

// The frontal-face cascade with one rectangle moved outside the 20 x 20 window, by amounts that
// wrap around in int arithmetic: refused as broken, not handed to OpenCV (whose detector would
// read outside its integral image).
struct OutOfWindow
{
    std::string name;
    // Whole replacement text, weight included; it may also carry markup, as the tilted case does.
    std::string rectangle; // replaces the first "3 7 14 4 -1."
};

// Test names and failure messages show the case, not the struct's bytes.
void PrintTo(const OutOfWindow& c, std::ostream* os)
{
    *os << c.name;
}

class RectangleOutsideWindow : public Load, public ::testing::WithParamInterface<OutOfWindow>
{
};

TEST_P(RectangleOutsideWindow, IsAnErrorNamingTheFeature)
{
    TempDir dir;
    const std::string text = test_support::read_file(haar_test::cascade_path()).value_or("");
    const std::string changed = std::regex_replace(text, std::regex("3 7 14 4 -1\\."), GetParam().rectangle,
                                                   std::regex_constants::format_first_only);
    ASSERT_NE(changed, text);
    const std::string path = dir.file(GetParam().name + ".xml", changed);
    haar::Detector detector;
    std::string error;
    EXPECT_FALSE(haar::Detector::load(path, detector, error));
    // The replaced rectangle is the first match in the file, and the message must place it in
    // feature 0.
    EXPECT_NE(error.find(path + ": feature 0 has a rectangle"), std::string::npos) << error;
    EXPECT_NE(error.find("outside the 20 x 20 window"), std::string::npos) << error;
    EXPECT_FALSE(detector.loaded());
}

// The original ends at 3 + 14 = 17; width 18 gives 21, one past 20. In 32 bits 2147483640 + 14
// would wrap to a negative sum that looks small enough, and -5 + 14 = 9 passes unless x itself is
// checked. The tilted case closes the list, sets the flag and opens a new list so the remaining
// tags still match; it must be an error although a tilted feature alone only causes a fallback.
INSTANTIATE_TEST_SUITE_P(Rectangles, RectangleOutsideWindow,
                         ::testing::Values(OutOfWindow{"x_plus_w_past_int", "2147483640 7 14 4 -1."},
                                           OutOfWindow{"y_plus_h_past_int", "3 2147483640 14 4 -1."},
                                           OutOfWindow{"width_past_int", "3 7 2147483647 4 -1."},
                                           OutOfWindow{"negative_x", "-5 7 14 4 -1."},
                                           OutOfWindow{"one_past_the_edge", "3 7 18 4 -1."},
                                           OutOfWindow{"tilted_far_past_the_window",
                                                       "1 7 100000 4 -1.</_></rects><tilted>1</tilted><rects><_>"}),
                         [](const ::testing::TestParamInfo<OutOfWindow>& param_info) { return param_info.param.name; });

// Arguments are x, y, width, height, then the window's width and height. The far edge may touch
// the window's: 19 + 1 = 20 fits, 19 + 2 = 21 does not. No cascade file is needed.
TEST(RectangleInWindow, EdgesInSixtyFourBits)
{
    EXPECT_TRUE(haar::rectangle_in_window(0, 0, 20, 20, 20, 20));
    EXPECT_TRUE(haar::rectangle_in_window(19, 19, 1, 1, 20, 20));
    EXPECT_FALSE(haar::rectangle_in_window(19, 0, 2, 1, 20, 20));
    // In 32 bits this sum would wrap to -2 and pass a test against 20.
    EXPECT_FALSE(haar::rectangle_in_window(2147483647, 0, 2147483647, 1, 20, 20));
    // Here the sum is -1, below 20 without any wrap, so only the check for a negative x refuses
    // it. The smallest int is written as a subtraction because 2147483648 does not fit an int.
    EXPECT_FALSE(haar::rectangle_in_window(-2147483647 - 1, 0, 2147483647, 1, 20, 20));
    // An empty rectangle is refused even though it lies within the bounds.
    EXPECT_FALSE(haar::rectangle_in_window(0, 0, 0, 1, 20, 20));
}

// A FIFO, a socket, a device or a folder given as the cascade: refused at once, never read.
struct SpecialCascade
{
    const char* name;
    // A plain function pointer, called in the test body once the special files exist; the lambdas
    // below convert to it because they capture nothing.
    std::string (*path)(const test_support::SpecialFiles&);
    const char* words;
};

// Test names and failure messages show the case, not the struct's bytes.
void PrintTo(const SpecialCascade& c, std::ostream* os)
{
    *os << c.name;
}

// Not derived from Load, because these cases need no real cascade and run without one.
class SpecialCascadeFile : public ::testing::TestWithParam<SpecialCascade>
{
};

TEST_P(SpecialCascadeFile, IsRefusedAtOnce)
{
    const test_support::SpecialFiles files;
    ASSERT_TRUE(files.ready()) << "cannot make a FIFO and a socket in /tmp";
    const std::string path = GetParam().path(files);
    // Starts as true so that the check after the call passes only if load really returned false.
    bool loaded = true;
    std::string error;
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a
    // loader that opened them could hang. The time limit turns that into a failure.
    ASSERT_TRUE(files.finishes_within([&] {
        haar::Detector detector;
        loaded = haar::Detector::load(path, detector, error);
    })) << "loading blocked on "
        << path;
    EXPECT_FALSE(loaded);
    // The whole message is compared, not a part of it, so any change of wording in the loader must
    // be repeated in the table below.
    EXPECT_EQ(error, path + ": " + GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialCascadeFile,
    ::testing::Values(SpecialCascade{"fifo", [](const test_support::SpecialFiles& f) { return f.fifo(); },
                                     "not a regular file (a FIFO)"},
                      SpecialCascade{"socket", [](const test_support::SpecialFiles& f) { return f.socket(); },
                                     "not a regular file (a socket)"},
                      SpecialCascade{
                          "dev_zero",
                          [](const test_support::SpecialFiles&) { return test_support::SpecialFiles::dev_zero(); },
                          "not a regular file (a character device)"},
                      SpecialCascade{"folder", [](const test_support::SpecialFiles& f) { return f.folder(); },
                                     "is a folder, not a file"}),
    [](const ::testing::TestParamInfo<SpecialCascade>& param_info) { return std::string(param_info.param.name); });

TEST_F(Load, MissingFileIsAnError)
{
    haar::Detector detector;
    std::string error;
    EXPECT_FALSE(haar::Detector::load("no-such-folder/no-such-cascade.xml", detector, error));
    EXPECT_NE(error.find("no-such-cascade.xml"), std::string::npos) << error;
}

// One detector, several threads at once, each with its own image and its own runner.
TEST_F(Load, OneDetectorServesSeveralThreadsAtOnce)
{
    // Loaded once and shared by all the threads below without a lock, so detect_raw must not keep
    // per-call state in the detector unguarded.
    haar::Detector detector;
    std::string error;
    ASSERT_TRUE(haar::Detector::load(haar_test::cascade_path(), detector, error)) << error;
    const char* names[] = {"bar55.jpg", "2008_007676.jpg", "astronaut.png", "jesper.jpg"};
    std::vector<cv::Mat> greys;
    std::vector<std::string> expected;
    for (const char* name : names) {
        TARNOVEL_GTEST_DATA(photo, std::string("photos/") + name);
        greys.push_back(haar_test::program_grey(photo));
        ASSERT_FALSE(greys.back().empty()) << name;
        // The reference results come from one call after another, before any thread starts. The
        // assertion above may also leave the test here without a running thread behind it.
        expected.push_back(haar_test::text(detector.detect_raw(greys.back())));
    }
    // Sized in advance, so each thread writes its own element and the vector never reallocates
    // meanwhile.
    std::vector<std::string> got(greys.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < greys.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            haar::ThreadRunner runner(2);
            // Images 1 and 3 use a runner of their own, 0 and 2 run on the calling thread, so both
            // ways overlap on one detector.
            got[i] = haar_test::text(detector.detect_raw(greys[i], i % 2 ? &runner : nullptr));
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(got, expected);
}

TEST_F(Load, ColourAndUnusualImages)
{
    haar::Detector detector;
    std::string error;
    ASSERT_TRUE(haar::Detector::load(haar_test::cascade_path(), detector, error)) << error;
    // An empty image is valid input and yields no faces, while the float image further down must
    // throw.
    EXPECT_TRUE(detector.detect(cv::Mat()).empty());
    const cv::Mat colour = cv::imread(haar_test::photo_path("bar55.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(colour.empty());
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    // A colour image must give the same faces as its BGR to grey conversion done beforehand.
    EXPECT_EQ(haar_test::text(detector.detect(colour)), haar_test::text(detector.detect(grey)));
    EXPECT_THROW(detector.detect(cv::Mat(40, 40, CV_32FC1, cv::Scalar(0))), std::invalid_argument);
    // A region of a larger image (rows not contiguous) is scanned like a copy of it.
    const cv::Rect part(100, 50, 500, 400);
    // The view keeps the row step of the full image, so code that took the width as the distance
    // between rows would read wrong pixels; the clone is contiguous. The photo must measure at
    // least 600 x 450, or OpenCV rejects the region.
    EXPECT_EQ(haar_test::text(detector.detect_raw(grey(part))),
              haar_test::text(detector.detect_raw(grey(part).clone())));
}

} // namespace

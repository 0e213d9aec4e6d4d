// tarnovel-detect: prints the faces the project's detector finds in images, one line per image,
// and with --compare also runs OpenCV's detector on the same grey image and times both.
#include "cli/command_line.h"
#include "cli/data_files.h"
#include "cli/output_check.h"
#include "cli/version.h"
#include "haar/detector.h"
#include "haar/isa.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The numbers here are literals: the defaults of 1 match the initial values in main, and 1.1 and 5
// describe the detector's default constants. Change them together.
const char* const usage =
    "Usage: tarnovel-detect [--raw] [--threads N] [--compare] [--repeat N] [--cascade FILE] [--] IMAGE...\n"
    "\n"
    "Prints one line per image: its name, a colon, then the rectangles x,y,w,h in the detector's\n"
    "order: the faces (detectMultiScale with scale factor 1.1 and minimum neighbours 5), or with\n"
    "--raw every candidate (minimum neighbours 0).\n"
    "\n"
    "Options:\n"
    "  --threads N     run on N threads (default 1)\n"
    "  --raw           print every candidate instead of the faces\n"
    "  --compare       also run OpenCV's CascadeClassifier on the same grey image at N threads and\n"
    "                  end the line with opencv_ms=A ours_ms=B identical (or DIFFERENT). At one\n"
    "                  thread the order must agree too; at several OpenCV's order varies from run\n"
    "                  to run, so the rectangles are compared as sets.\n"
    "  --repeat N      run each detector N times, alternately, and report the shortest times\n"
    "  --cascade FILE  the cascade (default data/haarcascade_frontalface_alt.xml in the working\n"
    "                  directory, else in the installed data, else the copy installed with OpenCV)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Options take their value as the next argument or after '=' (--threads=4); after '--' every\n"
    "argument is an image, also one whose name begins with '-'.\n"
    "The grey image is made as the program does: decode as colour, B,G,R to R,G,B, then OpenCV's\n"
    "BGR-to-grey conversion of that picture. TARNOVEL_HAAR_ISA=plain|avx2|avx512 forces a build\n"
    "of the detector's inner loop.\n"
    "Exit status: 0 done; 1 the cascade or an image cannot be read (the other images are still\n"
    "done), or the output could not be written; 2 a command-line error.\n";

// In the working directory, else in the installed data, else the copy installed with OpenCV.
std::string default_cascade()
{
#ifdef TARNOVEL_HAAR_CASCADE_DIR
    // The directory is set at build time. Without the macro, the search is left to the places
    // find_data_file knows by itself.
    return tool_cli::find_data_file("data/haarcascade_frontalface_alt.xml", TARNOVEL_HAAR_CASCADE_DIR);
#else
    return tool_cli::find_data_file("data/haarcascade_frontalface_alt.xml");
#endif
}

// Puts a space before each rectangle, so that the result can follow the colon directly: one face
// gives "a.jpg: 10,20,30,40", and an image without faces gives just "a.jpg:".
std::string format(const std::vector<cv::Rect>& rects)
{
    std::ostringstream out;
    for (const cv::Rect& r : rects) {
        out << ' ' << r.x << ',' << r.y << ',' << r.width << ',' << r.height;
    }
    return out.str();
}

// Compares two results, either in sequence or regardless of order. The vectors are taken by value
// because sorting must not disturb the caller's, whose order is printed later. Duplicates count in
// both modes: A,A,B differs from A,B,B.
bool same(std::vector<cv::Rect> a, std::vector<cv::Rect> b, bool ordered)
{
    if (!ordered) {
        // All four fields take part, so two rectangles tie only when they are equal. That gives
        // each collection a single sorted order; comparing x and y alone could leave rectangles of
        // different sizes in either order and report a false difference.
        auto less = [](const cv::Rect& p, const cv::Rect& q) {
            return std::tie(p.x, p.y, p.width, p.height) < std::tie(q.x, q.y, q.width, q.height);
        };
        std::sort(a.begin(), a.end(), less);
        std::sort(b.begin(), b.end(), less);
    }
    return a == b;
}

// The steady clock is not moved by changes to the system time, and the result keeps fractions of a
// millisecond.
double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A cascade that cannot be loaded ends the program before any image is read, whereas an image that
// cannot be decoded costs only its own line: the loop goes on and the exit status becomes 1.
int main(int argc, char** argv)
{
    tool_cli::CommandLine command_line({"threads", "repeat", "cascade"}, {"raw", "compare", "help", "version"},
                                       tool_cli::CommandLine::Positionals::allowed);
    std::string error;
    if (!command_line.parse(tool_cli::arguments_of(argc, argv), error)) {
        std::cerr << "tarnovel-detect: " << error << " (see --help)\n";
        return tool_cli::usage_error_status;
    }
    if (command_line.has("help")) {
        std::cout << usage;
        return tool_cli::finish_output("tarnovel-detect", 0);
    }
    if (command_line.has("version")) {
        tool_cli::print_version("tarnovel-detect");
        return tool_cli::finish_output("tarnovel-detect", 0);
    }
    const bool raw = command_line.has("raw");
    const bool compare = command_line.has("compare");
    int threads = 1, repeat = 1;
    // The number is parsed only when the option is given; otherwise the initial 1 stands.
    if (command_line.has("threads") && !tool_cli::parse_whole_number(command_line.value("threads"), 1, 1024, threads)) {
        std::cerr << "tarnovel-detect: --threads needs a number from 1 to 1024\n";
        return tool_cli::usage_error_status;
    }
    if (command_line.has("repeat") && !tool_cli::parse_whole_number(command_line.value("repeat"), 1, 1000, repeat)) {
        std::cerr << "tarnovel-detect: --repeat needs a number from 1 to 1000\n";
        return tool_cli::usage_error_status;
    }
    const std::string cascade_path = command_line.value("cascade", default_cascade());
    const std::vector<std::string>& images = command_line.positional();
    if (images.empty()) {
        std::cerr << "tarnovel-detect: no IMAGE given\n" << usage;
        return tool_cli::usage_error_status;
    }
    // Only a warning: the run goes on after it.
    const std::string isa_problem = haar::isa_environment_problem();
    if (!isa_problem.empty()) {
        std::cerr << "tarnovel-detect: " << isa_problem << "\n";
    }

    haar::Detector detector;
    if (!haar::Detector::load(cascade_path, detector, error)) {
        std::cerr << "tarnovel-detect: " << error << "\n";
        return 1;
    }
    // Also goes to stderr, so the lines on stdout keep their form.
    if (detector.uses_fallback()) {
        std::cerr << "tarnovel-detect: " << detector.note() << "\n";
    }
    // Loaded only for --compare, and from the same path as the project's detector, so that both
    // work from one cascade.
    cv::CascadeClassifier opencv;
    if (compare && !opencv.load(cascade_path)) {
        std::cerr << "tarnovel-detect: OpenCV cannot load " << cascade_path << "\n";
        return 1;
    }
    // OpenCV and the project's detector each get the same number of threads; otherwise the two
    // times would not be comparable.
    cv::setNumThreads(threads);
    haar::ThreadRunner runner(threads);

    int status = 0;
    for (const std::string& path : images) {
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR);
        if (decoded.empty()) {
            std::cerr << "tarnovel-detect: " << path << ": cannot be decoded as an image\n";
            status = 1;
            continue;
        }
        cv::Mat rgb, grey;
        cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
        // The picture is in R,G,B order but is converted as if it were B,G,R, so red gets the
        // weight of blue and the other way round: pure red 255 becomes about 29 instead of 76. The
        // usage text promises this grey. Converting the decoded image directly would change the
        // pixels, and possibly the faces found.
        cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);

        std::vector<cv::Rect> ours, reference;
        double ours_ms = 0, opencv_ms = 0;
        bool identical = true;
        // Each round runs one detector and then the other on the same grey image. Decoding and
        // conversion lie outside the timed parts.
        for (int run = 0; run < repeat; ++run) {
            const auto ours_start = std::chrono::steady_clock::now();
            std::vector<cv::Rect> found = raw ? detector.detect_raw(grey, &runner) : detector.detect(grey, &runner);
            const double ms = milliseconds_since(ours_start);
            // The first round sets the time outright, because the minimum with the initial 0 would
            // stay 0. Rounds of 12, 9 and 11 ms give 9.
            ours_ms = run == 0 ? ms : std::min(ours_ms, ms);
            // Must come before the assignment below, while ours still holds the previous round's
            // result. The project's detector is held to the same order from round to round, at any
            // number of threads.
            identical = identical && (run == 0 || found == ours);
            ours = std::move(found);
            if (compare) {
                std::vector<cv::Rect> expected;
                const auto opencv_start = std::chrono::steady_clock::now();
                // Takes the same scale factor as the project's detector; 0 neighbours makes OpenCV
                // return its ungrouped candidates, the counterpart of detect_raw.
                opencv.detectMultiScale(grey, expected, haar::Detector::default_scale_factor,
                                        raw ? 0 : haar::Detector::default_min_neighbours);
                const double reference_ms = milliseconds_since(opencv_start);
                opencv_ms = run == 0 ? reference_ms : std::min(opencv_ms, reference_ms);
                // Once false, it stays false, so a mismatch in a single round is enough for
                // DIFFERENT. Order counts only at one thread.
                identical = identical && same(ours, expected, threads == 1);
                reference = std::move(expected);
            }
        }
        std::cout << path << ':' << format(ours);
        if (compare) {
            char figures[96];
            std::snprintf(figures, sizeof figures, " opencv_ms=%.1f ours_ms=%.1f ", opencv_ms, ours_ms);
            std::cout << figures << (identical ? "identical" : "DIFFERENT");
        } else if (repeat > 1) {
            // Without --compare, a time is shown only when more than one round was asked for.
            char figures[48];
            std::snprintf(figures, sizeof figures, " ours_ms=%.1f", ours_ms);
            std::cout << figures;
        }
        // Flushed per image, so that a reader at the other end of a pipe gets each line as soon as
        // it is done.
        std::cout << '\n' << std::flush;
    }
    return tool_cli::finish_output("tarnovel-detect", status);
}

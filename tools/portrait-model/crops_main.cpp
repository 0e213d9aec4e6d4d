// tarnovel-portrait-crops: writes the 224 x 224 R, G, B crops the program would score for each
// photo (every face the detector reports, or the whole picture when it finds none), so that a
// reference runtime can be run on exactly what the network sees. A development aid for the
// conversion check of the portrait model.
#include "scoring/face_finder.h"
#include "scoring/image_decoding.h"
#include "scoring/preparation.h"

#include <QString>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-portrait-crops --cascade FILE --output-dir DIR PHOTO...\n"
           "Writes DIR/crops.txt (one line per crop: file name, face index, x, y, width, height; index -1\n"
           "and the whole picture when no face is found) and DIR/<n>.rgb, the n-th crop's 224 x 224 x 3\n"
           "bytes in R, G, B order, rows top to bottom.\n";
}

} // namespace

// Exits with 2 for a bad command line and 1 when the cascade or a photo can't be loaded. The first
// photo that fails to decode ends the run, and the crops of earlier photos stay on disk.
int main(int argc, char** argv)
{
    std::string cascade;
    std::string output_dir;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return 0;
        }
        // An option given as the last argument has no value to take, so it falls through to the
        // unexpected-argument branch. A file name that starts with a dash ends there too.
        if (arg == "--cascade" && i + 1 < argc) {
            cascade = argv[++i];
        } else if (arg == "--output-dir" && i + 1 < argc) {
            output_dir = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            photos.push_back(arg);
        } else {
            std::cerr << "tarnovel-portrait-crops: unexpected argument " << arg << "\n";
            print_usage(std::cerr);
            return 2;
        }
    }
    if (cascade.empty() || output_dir.empty() || photos.empty()) {
        print_usage(std::cerr);
        return 2;
    }
    const scoring::LoadedFaceFinder faces = scoring::load_face_finder(QString::fromStdString(cascade));
    if (!faces.finder) {
        std::cerr << "tarnovel-portrait-crops: " << faces.error.toStdString() << "\n";
        return 1;
    }
    std::filesystem::create_directories(output_dir);
    std::ofstream list(output_dir + "/crops.txt");
    // Runs on across photos and names the .rgb files, so counting from 0, line n of crops.txt
    // describes n.rgb. If the first photo has two faces and the second none, the files are 0.rgb
    // and 1.rgb with face indices 0 and 1, then 2.rgb with index -1.
    int count = 0;
    for (const std::string& photo : photos) {
        const scoring::DecodedPhoto decoded = scoring::decode_photo(QString::fromStdString(photo));
        if (decoded.bgr.empty()) {
            std::cerr << "tarnovel-portrait-crops: " << photo << ": " << decoded.error.toStdString() << "\n";
            return 1;
        }
        cv::Mat rgb;
        cv::cvtColor(decoded.bgr, rgb, cv::COLOR_BGR2RGB);
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found = faces.finder->find_faces(grey, nullptr);
        // Must be kept before the whole-picture rectangle is added, because afterwards the list is
        // no longer empty and the -1 index could not be told from a real face 0.
        const bool whole = found.empty();
        if (whole) {
            found.push_back(cv::Rect(0, 0, rgb.cols, rgb.rows));
        }
        for (size_t k = 0; k < found.size(); ++k) {
            const cv::Mat crop = scoring::crop_to_input(rgb, found[k]);
            std::ofstream out(output_dir + "/" + std::to_string(count) + ".rgb", std::ios::binary);
            // Written row by row because the rows of a cv::Mat need not be contiguous in memory. A
            // 224 x 224 crop gives 224 writes of 672 bytes, 150528 in all.
            for (int y = 0; y < crop.rows; ++y) {
                out.write(reinterpret_cast<const char*>(crop.ptr(y)), std::streamsize(crop.cols) * 3);
            }
            list << std::filesystem::path(photo).filename().string() << ' ' << (whole ? -1 : int(k)) << ' '
                 << found[k].x << ' ' << found[k].y << ' ' << found[k].width << ' ' << found[k].height << '\n';
            ++count;
        }
    }
    std::cout << "wrote " << count << " crops to " << output_dir << "\n";
    return 0;
}

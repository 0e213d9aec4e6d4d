// tarnovel-portrait-crops: writes the 224 x 224 R, G, B crops the program would score for each
// photo (every face the detector reports, or the whole picture when it finds none), so that a
// reference runtime can be run on exactly what the network sees. A development aid for the
// conversion check of the portrait model.
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/program_start.h"
#include "scoring/face_finder.h"
#include "scoring/image_decoding.h"
#include "scoring/preparation.h"

#include <QString>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

// Turns photos into the raw crops a network would be given, plus a text list that says where each
// came from. main() checks the options, loads the face detector and makes the output folder before
// it touches a photo. Then each photo is decoded, searched for faces and cut, with write_whole()
// storing one file per crop. One running number names the files across all photos and keeps them
// in step with the list. The first photo or file that fails ends the program with status 1.
constexpr const char* program = "tarnovel-portrait-crops";

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-portrait-crops --cascade FILE --output-dir DIR PHOTO...\n"
           "Writes DIR/crops.txt (one line per crop: file name, face index, x, y, width, height; index -1\n"
           "and the whole picture when no face is found) and DIR/<n>.rgb, the n-th crop's 224 x 224 x 3\n"
           "bytes in R, G, B order, rows top to bottom.\n"
           "  --cascade FILE    the face detector's cascade (also --cascade=FILE)\n"
           "  --output-dir DIR  the folder to write into\n"
           "  -h, --help        show this help\n"
           "  --version         show the version\n"
           "Exit status: 0 written; 1 a photo, the cascade or a file failed; 2 a command-line error.\n";
}

// Writes `bytes` whole to `path`; false when it cannot.
bool write_whole(const std::string& path, const char* bytes, std::streamsize size, std::ios::openmode mode)
{
    std::ofstream out(path, mode);
    out.write(bytes, size);
    // close() flushes what is still buffered, so a full disk may show up only here; that is why
    // the state is read afterwards. A failed open also leaves the stream in a failed state.
    out.close();
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    tool_cli::CommandLine command_line({"cascade", "output-dir"}, {"help", "version"},
                                       tool_cli::CommandLine::Positionals::allowed);
    // A value here means the run is already over, and is the exit status.
    if (const std::optional<int> done = tool_cli::start_program(command_line, argc, argv, program, print_usage)) {
        return *done;
    }
    const std::string cascade = command_line.value("cascade");
    const std::string output_dir = command_line.value("output-dir");
    const std::vector<std::string>& photos = command_line.positional();
    if (cascade.empty() || output_dir.empty() || photos.empty()) {
        std::cerr << program << ": --cascade, --output-dir and at least one photo are required\n";
        print_usage(std::cerr);
        return tool_cli::usage_error_status;
    }
    const scoring::LoadedFaceFinder faces = scoring::load_face_finder(QString::fromStdString(cascade));
    if (!faces.finder) {
        std::cerr << program << ": " << faces.error.toStdString() << "\n";
        return 1;
    }
    // The error code is tested rather than the return value, which is also false when the folder
    // already exists.
    std::error_code made;
    std::filesystem::create_directories(output_dir, made);
    if (made) {
        std::cerr << program << ": cannot create folder " << output_dir << ": " << made.message() << "\n";
        return 1;
    }
    // Collected in memory and written last, so a run that stops at a bad photo leaves its .rgb
    // files without a new crops.txt.
    std::string list;
    int count = 0;
    for (const std::string& photo : photos) {
        const scoring::DecodedPhoto decoded = scoring::decode_photo(QString::fromStdString(photo));
        if (decoded.bgr.empty()) {
            std::cerr << program << ": " << photo << ": " << decoded.error.toStdString() << "\n";
            return 1;
        }
        cv::Mat rgb;
        cv::cvtColor(decoded.bgr, rgb, cv::COLOR_BGR2RGB);
        cv::Mat grey;
        cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found = faces.finder->find_faces(grey, nullptr);
        // Remembered now, because the full-picture rectangle added below makes found non-empty.
        const bool whole = found.empty();
        if (whole) {
            found.push_back(cv::Rect(0, 0, rgb.cols, rgb.rows));
        }
        for (size_t k = 0; k < found.size(); ++k) {
            // crop_to_input gives one continuous 224 x 224 x 3 block, rows top to bottom.
            const cv::Mat crop = scoring::crop_to_input(rgb, found[k]).clone();
            const std::string path = output_dir + "/" + std::to_string(count) + ".rgb";
            // 224 * 224 pixels of 3 bytes make 150528 bytes per file.
            if (!write_whole(path, reinterpret_cast<const char*>(crop.data), std::streamsize(crop.total() * 3),
                             std::ios::binary | std::ios::trunc)) {
                std::cerr << program << ": cannot write " << path << "\n";
                return 1;
            }
            // int(k) keeps the choice signed; with a plain size_t the -1 would print as a huge
            // number.
            list += std::filesystem::path(photo).filename().string() + ' ' + std::to_string(whole ? -1 : int(k)) + ' ' +
                    std::to_string(found[k].x) + ' ' + std::to_string(found[k].y) + ' ' +
                    std::to_string(found[k].width) + ' ' + std::to_string(found[k].height) + '\n';
            // Raised once per file and list line, so line n, counted from 0, describes n.rgb. Two
            // faces in the first photo and none in the second give 0.rgb, 1.rgb and 2.rgb with the
            // indexes 0, 1 and -1.
            ++count;
        }
    }
    const std::string list_path = output_dir + "/crops.txt";
    if (!write_whole(list_path, list.data(), std::streamsize(list.size()), std::ios::trunc)) {
        std::cerr << program << ": cannot write " << list_path << "\n";
        return 1;
    }
    std::cout << "wrote " << count << " crops to " << output_dir << "\n";
    return tool_cli::finish_output(program, 0);
}

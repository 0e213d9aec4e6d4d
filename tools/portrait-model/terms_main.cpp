// tarnovel-portrait-terms: scores photos with a model and prints, for each, the score and every
// term blob (and any other blobs asked for), so that a calibration set can be read term by
// term. A development aid for tuning the portrait model; the program itself never runs it.
//
// Each line of the list is a photo path, optionally followed by a rectangle "x y w h": the crop
// is then cut there (a degraded copy judged at its original's face), otherwise as the program
// cuts it (the first face found, or the whole picture when there is none).
#include "cli/command_line.h"
#include "cli/output_check.h"
#include "cli/program_start.h"
#include "model_contract/model_contract.h"
#include "nn/mat.h"
#include "nn/net.h"
#include "scoring/face_finder.h"
#include "scoring/image_decoding.h"
#include "scoring/network_scorer.h"
#include "scoring/preparation.h"

#include <QString>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Loads a model and the cascade once, then turns each line of the list into one row of a
// tab-separated table. A line's photo is decoded, cut at the given or found rectangle and made
// into one input tensor. Each blob of one list, which also made the header, is then extracted from
// that tensor, so header and rows have the same columns. Any failure ends the run with status 1,
// leaving the rows already printed in place.
constexpr const char* program = "tarnovel-portrait-terms";

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-portrait-terms --param FILE --bin FILE --cascade FILE --list FILE [--blobs A,B,...]\n"
           "Each line of the list: a photo path, optionally followed by x y w h (the crop's rectangle;\n"
           "otherwise the first face found, or the whole picture). Prints one tab-separated line per\n"
           "photo: path, the rectangle used (or 'whole'), out0, then every term_ blob and the blobs asked for.\n"
           "  --param FILE, --bin FILE  the model (also --param=FILE)\n"
           "  --cascade FILE            the face detector's cascade\n"
           "  --list FILE               the photos, one a line\n"
           "  --blobs A,B,...           more blobs to print\n"
           "  -h, --help                show this help\n"
           "  --version                 show the version\n"
           "Exit status: 0 printed; 1 the model, the cascade, the list or a photo failed; 2 a command-line\n"
           "error.\n";
}

// Empty pieces are dropped: "a,,b," gives a and b, and an absent --blobs gives no parts at all, so
// no nameless blob is ever asked for.
std::vector<std::string> split_commas(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

} // namespace

int main(int argc, char** argv)
{
    tool_cli::CommandLine command_line({"param", "bin", "cascade", "list", "blobs"}, {"help", "version"});
    if (const std::optional<int> done = tool_cli::start_program(command_line, argc, argv, program, print_usage)) {
        return *done;
    }
    const std::string param = command_line.value("param");
    const std::string bin = command_line.value("bin");
    const std::string cascade = command_line.value("cascade");
    const std::string list_path = command_line.value("list");
    const std::vector<std::string> extra = split_commas(command_line.value("blobs"));
    // An option that was not given reads as empty here. --blobs is left out of the check because
    // the output blob and the term blobs are printed without it.
    if (param.empty() || bin.empty() || cascade.empty() || list_path.empty()) {
        std::cerr << program << ": --param, --bin, --cascade and --list are required\n";
        print_usage(std::cerr);
        return tool_cli::usage_error_status;
    }
    const scoring::LoadedNetwork network =
        scoring::load_network(QString::fromStdString(param), QString::fromStdString(bin));
    if (!network.net) {
        std::cerr << program << ": " << network.error.toStdString() << "\n";
        return 1;
    }
    const scoring::LoadedFaceFinder faces = scoring::load_face_finder(QString::fromStdString(cascade));
    if (!faces.finder) {
        std::cerr << program << ": " << faces.error.toStdString() << "\n";
        return 1;
    }
    std::ifstream list(list_path);
    if (!list) {
        std::cerr << program << ": cannot read " << list_path << "\n";
        return 1;
    }
    // The order is fixed here once: the output first, then the network's own term blobs, then the
    // ones from --blobs in the order typed. Duplicates are kept, so a term that is also named in
    // --blobs gets two columns.
    std::vector<std::string> blobs = {model_contract::output_blob};
    blobs.insert(blobs.end(), network.term_blobs.begin(), network.term_blobs.end());
    blobs.insert(blobs.end(), extra.begin(), extra.end());
    std::cout << "path\trect";
    for (const std::string& blob : blobs) {
        std::cout << '\t' << blob;
    }
    std::cout << '\n';

    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string path;
        // Extraction stops at whitespace, so the rectangle can follow on the same line. A blank
        // line leaves the path empty and is skipped, and a line starting with # serves as a
        // comment.
        fields >> path;
        if (path.empty() || path[0] == '#') {
            continue;
        }
        cv::Rect area;
        // True only when all four numbers were read. With "a.jpg 10 20" the third read fails, the
        // line counts as having no rectangle, and the half-filled area is overwritten below.
        const bool given = bool(fields >> area.x >> area.y >> area.width >> area.height);
        const scoring::DecodedPhoto decoded = scoring::decode_photo(QString::fromStdString(path));
        if (decoded.bgr.empty()) {
            std::cerr << program << ": " << path << ": " << decoded.error.toStdString() << "\n";
            return 1;
        }
        cv::Mat rgb;
        cv::cvtColor(decoded.bgr, rgb, cv::COLOR_BGR2RGB);
        std::string rect_text = "whole";
        // The finder runs only when no rectangle was given, so a degraded copy is measured at
        // exactly the place named for it, whatever the finder would have seen there.
        if (!given) {
            cv::Mat grey;
            cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
            const std::vector<cv::Rect> found = faces.finder->find_faces(grey, nullptr);
            area = found.empty() ? cv::Rect(0, 0, rgb.cols, rgb.rows) : found.front();
            if (!found.empty()) {
                // An empty text means that a real rectangle was used and has to be written out
                // below; "whole" survives only when the finder returned nothing.
                rect_text.clear();
            }
        } else {
            rect_text.clear();
        }
        if (rect_text.empty()) {
            // Commas keep the four numbers within one tab-separated cell: x 10, y 20, width 200,
            // height 220 becomes "10,20,200,220".
            rect_text = std::to_string(area.x) + "," + std::to_string(area.y) + "," + std::to_string(area.width) + "," +
                        std::to_string(area.height);
        }
        // Cropping and tensor layout come from the shared scoring functions, so a change to the
        // preparation there reaches this tool too.
        const std::vector<float> tensor = scoring::to_input_tensor(scoring::crop_to_input(rgb, area));
        nn::Mat in0(scoring::input_size, scoring::input_size, 3);
        in0.copy_from_dense(tensor.data());
        std::cout << path << '\t' << rect_text;
        for (const std::string& blob : blobs) {
            // Each blob gets a fresh extractor and the same input again, so no extraction depends
            // on what an earlier one left behind. The price is repeated network work for every
            // extra column.
            nn::Extractor ex = network.net->create_extractor();
            nn::Mat out;
            nn::Status status = ex.input(model_contract::input_blob, in0);
            // The extraction is tried only once the input was accepted; otherwise the input's own
            // error is the one reported.
            if (status) {
                status = ex.extract(blob, out);
            }
            // The path and rectangle are already on standard output by now, so an unknown name in
            // --blobs leaves an unfinished row before the program returns 1.
            if (!status) {
                std::cerr << program << ": " << blob << ": " << status.message() << "\n";
                return 1;
            }
            std::cout << '\t';
            for (size_t k = 0; k < out.total(); ++k) {
                // A blob with several values stays in one column, its values joined by commas, so
                // the tabs still match the header. Six significant digits are printed: 73.456789
                // appears as 73.4568.
                std::cout << (k ? "," : "") << std::setprecision(6) << out[k];
            }
        }
        std::cout << '\n';
    }
    return tool_cli::finish_output(program, 0);
}

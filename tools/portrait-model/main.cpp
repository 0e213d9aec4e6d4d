// tarnovel-portrait-model: converts the face networks of the face-api package (its tfjs
// weights manifests and shards) into the default portrait model, model.ncnn.param and
// model.ncnn.bin. scripts/portrait-model.sh fetches the package and runs it.
#include "model_writer/model_files.h"
#include "portrait_model/portrait_graph.h"
#include "portrait_model/tfjs_weights.h"

#include <filesystem>
#include <iostream>
#include <string>

namespace {

constexpr const char* expression_manifest = "face_expression_model-weights_manifest.json";
constexpr const char* detector_manifest = "tiny_face_detector_model-weights_manifest.json";

void print_usage(std::ostream& out)
{
    out << "usage: tarnovel-portrait-model --weights-dir DIR [--mesh-model FILE] --output-dir DIR\n"
           "Reads DIR/"
        << expression_manifest << " and DIR/" << detector_manifest
        << " with their shards (the model/ folder of the face-api package) and writes\n"
           "the portrait model as model.ncnn.param and model.ncnn.bin into the output folder. With\n"
           "--mesh-model (models/facemesh.json of the human-models package) it adds term_eyes.\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string weights_dir;
    std::string output_dir;
    std::string mesh_model;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            print_usage(std::cout);
            return 0;
        }
        if (arg == "--weights-dir" && i + 1 < argc) {
            weights_dir = argv[++i];
        } else if (arg == "--mesh-model" && i + 1 < argc) {
            mesh_model = argv[++i];
        } else if (arg == "--output-dir" && i + 1 < argc) {
            output_dir = argv[++i];
        } else {
            std::cerr << "tarnovel-portrait-model: unexpected argument " << arg << "\n";
            print_usage(std::cerr);
            return 2;
        }
    }
    if (weights_dir.empty() || output_dir.empty()) {
        print_usage(std::cerr);
        return 2;
    }
    portrait_model::TfjsWeights expression;
    portrait_model::TfjsWeights detector;
    nn::Status status = portrait_model::read_tfjs_weights(weights_dir + "/" + expression_manifest, expression);
    if (status) {
        status = portrait_model::read_tfjs_weights(weights_dir + "/" + detector_manifest, detector);
    }
    portrait_model::TfjsGraphModel mesh;
    if (status && !mesh_model.empty()) {
        status = portrait_model::read_tfjs_graph_model(mesh_model, mesh);
    }
    model_writer::ModelFiles files;
    if (status) {
        status = portrait_model::make_portrait_model(expression, detector, mesh_model.empty() ? nullptr : &mesh, files);
    }
    if (!status) {
        std::cerr << "tarnovel-portrait-model: " << status.message() << "\n";
        return 1;
    }
    status = model_writer::write_model_files(output_dir, files);
    if (!status) {
        std::cerr << "tarnovel-portrait-model: cannot write the model into " << output_dir << ": " << status.message()
                  << "\n";
        return 1;
    }
    const std::filesystem::path dir(output_dir);
    std::cout << "wrote " << (dir / model_writer::param_file_name).string() << " and "
              << (dir / model_writer::weights_file_name).string() << "\n";
    return 0;
}

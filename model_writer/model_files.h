// A network's two files as the model format keeps them (the structure's text, the weights'
// bytes) and their writing into a folder, for every program that builds one.
#pragma once

#include "nn/status.h"

#include <string>

namespace model_writer {

// The names the program looks for in its models folder.
inline constexpr const char* param_file_name = "model.ncnn.param";
inline constexpr const char* weights_file_name = "model.ncnn.bin";

struct ModelFiles
{
    std::string param;   // the structure file's text
    std::string weights; // the weights file's bytes
};

// Writes output_dir/model.ncnn.param and output_dir/model.ncnn.bin, creating the folder if
// needed. Each file is written under a temporary name and renamed into place, the weights
// first, so an interrupted run never leaves a truncated model that looks complete.
nn::Status write_model_files(const std::string& output_dir, const ModelFiles& files);

} // namespace model_writer

// Each file goes under a temporary name first and is renamed into place.
#include "model_writer/model_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace model_writer {

namespace {

nn::Status write_file_atomically(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::path temporary = path;
    // The suffix is appended to the file name without a separator, so the temporary file sits in
    // the target's own folder and the rename stays within one directory.
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return nn::Status::error("cannot create " + temporary.string());
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a failure such as a full disk may show only here;
        // the stream is therefore checked after the close.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return nn::Status::error("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    // A file already at the target path is replaced by the rename.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return nn::Status::error("cannot rename " + temporary.string() + " to " + path.string() + ": " +
                                 error.message());
    }
    return nn::Status::ok();
}

} // namespace

nn::Status write_model_files(const std::string& output_dir, const ModelFiles& files)
{
    const std::filesystem::path dir(output_dir);
    std::error_code error;
    // A folder that already exists is not an error, so a model can be written again into the same
    // place.
    std::filesystem::create_directories(dir, error);
    if (error) {
        return nn::Status::error("cannot create folder " + output_dir + ": " + error.message());
    }
    // Weights first, structure last: a structure file is in place only when its weights are.
    nn::Status status = write_file_atomically(dir / weights_file_name, files.weights);
    // If the weights fail, the structure file is not touched and that error is returned.
    if (status) {
        status = write_file_atomically(dir / param_file_name, files.param);
    }
    return status;
}

} // namespace model_writer

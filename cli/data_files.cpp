// Finding the files that come with the programs.
#include "cli/data_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tool_cli {

namespace {

bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

} // namespace

std::string installed_data_dir()
{
    std::error_code error;
    // The program itself, with links resolved: a link to an installed tool still finds its data.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        return std::string();
    }
    return (program.parent_path() / TARNOVEL_BIN_TO_DATA).lexically_normal().string();
}

std::string find_data_file(const std::string& relative, const std::string& last_resort)
{
    const fs::path path(relative);
    if (relative.empty() || path.is_absolute() || is_file(path)) {
        return relative;
    }
    const std::string installed = installed_data_dir();
    if (!installed.empty() && is_file(fs::path(installed) / path)) {
        return (fs::path(installed) / path).string();
    }
    if (!last_resort.empty() && is_file(fs::path(last_resort) / path.filename())) {
        return (fs::path(last_resort) / path.filename()).string();
    }
    return relative;
}

} // namespace tool_cli

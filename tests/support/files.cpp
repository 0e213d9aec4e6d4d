// Reading and writing whole files.
#include "files.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::optional<std::string> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // An empty file gives an empty string, which a caller can tell from nullopt.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer; a write error that shows only then, as on a full disk, still
    // sets the state tested below.
    out.close();
    return !out.fail();
}

} // namespace test_support

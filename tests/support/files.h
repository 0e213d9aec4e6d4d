// Whole files for tests: read and written in one call each, with the reason when it fails.
// Paths are the system's bytes (a QString path goes through QFile::encodeName); see
// tests/support/qt/files.h for the QByteArray and QString forms of the same calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file with `bytes`; false when it cannot be written whole.
[[nodiscard]] bool write_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace test_support

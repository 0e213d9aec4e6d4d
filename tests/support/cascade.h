// The face detector's cascade for tests: the file the program ships (OpenCV's frontal-face
// cascade from Debian's opencv-data, found once by the build), put where the program looks for
// it, and a variant that the detector serves through OpenCV's classifier.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// haarcascade_frontalface_alt.xml as installed.
std::string cascade_file();

// Where the program looks for the cascade from its working directory.
inline constexpr const char* cascade_in_work_dir = "data/haarcascade_frontalface_alt.xml";

// Copies the cascade to `dir`/data/haarcascade_frontalface_alt.xml (making data/); false with
// `error` set when that fails. An existing copy is kept.
[[nodiscard]] bool install_cascade(const std::filesystem::path& dir, std::string& error);

// The cascade with one feature added that no node uses, and that feature tilted: it finds the
// same faces, but the program's detector does not take tilted features and falls back to
// OpenCV's classifier. Empty when the cascade cannot be read.
std::string fallback_cascade_text();

} // namespace test_support

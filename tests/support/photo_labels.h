// The labels of the shared photos (tests/data/photos/labels.txt): which show a face, which a
// smile. One list for every test that ranks photos, so two tests cannot disagree about a photo.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The photos carrying `label` ("face", "no_face", "smiling", "not_smiling"), in the file's
// order. Empty when the list cannot be read, which the caller's test then reports.
std::vector<std::string> photos_labelled(const std::string& label);

} // namespace test_support

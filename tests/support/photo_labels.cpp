// Reading the photo labels.
#include "photo_labels.h"

#include <fstream>
#include <sstream>

namespace test_support {

std::vector<std::string> photos_labelled(const std::string& label)
{
    std::ifstream in(std::string(TARNOVEL_SOURCE_DIR) + "/tests/data/photos/labels.txt");
    std::vector<std::string> photos;
    std::string line;
    while (std::getline(in, line)) {
        // A comment needs its '#' in the first column.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string photo;
        // The first word is the photo and the rest are its labels. Whole words are compared, so
        // "smiling" does not match "not_smiling".
        words >> photo;
        for (std::string word; words >> word;) {
            if (word == label) {
                photos.push_back(photo);
                // A label repeated on one line lists the photo once.
                break;
            }
        }
    }
    return photos;
}

} // namespace test_support

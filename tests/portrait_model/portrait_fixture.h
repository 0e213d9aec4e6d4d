// The shipped portrait model, loaded as the program loads it, and the shared photos prepared as
// the program prepares them.
#pragma once

#include "nn/mat.h"
#include "scoring/model_cache.h"
#include "tests/support/test_data.h"

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace portrait_test {

// The path of a photo of the test set (committed, else the full set), or empty when it is missing:
// then `why` names the file and where it was looked for, and the miss is recorded for the test
// command's summary. Skip with PORTRAIT_SKIP_OR_FAIL(why), which fails instead where the full set
// is required.
std::string shared_photo(const std::string& name, std::string& why);

// assets/models/model.ncnn.param and .bin of the source tree.
std::string shipped_param();
std::string shipped_bin();

class PortraitModel
{
public:
    PortraitModel();

    bool loaded() const { return models_ && models_->network.net && models_->faces.finder; }
    std::string error() const;

    // The whole scoring of a photo file, exactly as the program does it.
    double predict(const std::string& path) const;
    // The R, G, B picture of a photo file and the faces the program's detector finds in it.
    cv::Mat rgb(const std::string& path) const;
    std::vector<cv::Rect> faces(const cv::Mat& rgb) const;
    // The program's preparation of the crop at `area` (the whole picture when empty).
    nn::Mat input(const cv::Mat& rgb, const cv::Rect& area) const;
    // The score and any named blob for an input.
    double score(const nn::Mat& in0) const;
    std::vector<float> blob(const nn::Mat& in0, const std::string& name) const;

private:
    scoring::ModelCache cache_;
    std::shared_ptr<const scoring::Models> models_;
};

} // namespace portrait_test

// Skips the running test for a missing photo, or fails it where the full set is required.
#define PORTRAIT_SKIP_OR_FAIL(why)                                                                                     \
    do {                                                                                                               \
        if (::test_data::required()) {                                                                                 \
            GTEST_FAIL() << (why);                                                                                     \
        }                                                                                                              \
        GTEST_SKIP() << (why);                                                                                         \
    } while (false)

// The shipped portrait model and the shared photos for the portrait model's tests.
#include "tests/portrait_model/portrait_fixture.h"

#include "nn/net.h"
#include "scoring/image_decoding.h"
#include "scoring/memory_budget.h"
#include "scoring/network_scorer.h"
#include "scoring/photo_scoring.h"
#include "scoring/preparation.h"
#include "tests/support/cascade.h"
#include "tests/support/test_data.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace portrait_test {

// Gives the portrait tests their file paths and a wrapper around the program's own scoring code.
// PortraitModel loads the network and the cascade once through its cache, and its methods share
// that result. A test either scores a file in one go with predict, or goes through rgb, faces,
// input and score, which lets it alter the picture or the crop between steps. Tests check loaded()
// first, since these methods use the network and the face finder directly.
std::string shared_photo(const std::string& name, std::string& why)
{
    const test_data::Found found = test_data::find("photos/" + name);
    if (!found) {
        why = found.missing;
        // Outside a test (a suite's set-up) the tests that skip record it themselves.
        if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            test_data::note_missing(std::string(info->test_suite_name()) + "." + info->name(), found);
        }
    }
    return found.path;
}

std::string shipped_param()
{
    return std::string(TARNOVEL_SOURCE_DIR) + "/assets/models/model.ncnn.param";
}

std::string shipped_bin()
{
    return std::string(TARNOVEL_SOURCE_DIR) + "/assets/models/model.ncnn.bin";
}

// Members are initialised in the order of their declaration, so cache_ must stay declared before
// models_, which is filled from it.
PortraitModel::PortraitModel()
    : cache_(QString::fromStdString(shipped_param()), QString::fromStdString(shipped_bin()),
             QString::fromStdString(test_support::cascade_file())),
      models_(cache_.refresh())
{
}

std::string PortraitModel::error() const
{
    return (models_->network.error + " " + models_->faces.error).toStdString();
}

double PortraitModel::predict(const std::string& path) const
{
    const QString file = QString::fromStdString(path);
    const scoring::Prediction prediction = scoring::predict_probed(
        file, scoring::probe_photo(file, static_cast<int64_t>(scoring::memory_budget_bytes())), *models_);
    // A failed expectation marks the test as failed but does not stop it, so the score is returned
    // in either case.
    EXPECT_EQ(prediction.problem, scoring::Problem::none) << path << ": " << prediction.detail.toStdString();
    return prediction.score;
}

cv::Mat PortraitModel::rgb(const std::string& path) const
{
    const cv::Mat bgr = scoring::decode_photo(QString::fromStdString(path)).bgr;
    cv::Mat rgb;
    // cvtColor throws on an empty picture; a photo that could not be decoded comes back as an
    // empty Mat instead.
    if (!bgr.empty()) {
        cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    }
    return rgb;
}

std::vector<cv::Rect> PortraitModel::faces(const cv::Mat& rgb) const
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
    return models_->faces.finder->find_faces(grey, nullptr);
}

nn::Mat PortraitModel::input(const cv::Mat& rgb, const cv::Rect& area) const
{
    const cv::Mat crop = scoring::crop_to_input(rgb, area.empty() ? cv::Rect(0, 0, rgb.cols, rgb.rows) : area);
    const std::vector<float> tensor = scoring::to_input_tensor(crop);
    nn::Mat in0(scoring::input_size, scoring::input_size, 3);
    in0.copy_from_dense(tensor.data());
    return in0;
}

double PortraitModel::score(const nn::Mat& in0) const
{
    const std::vector<float> out = blob(in0, "out0");
    EXPECT_EQ(out.size(), 1u);
    // Without exactly one value there is no score; -1 is returned beside the recorded failure, and
    // out[0] is not read.
    return out.size() == 1 ? double(out[0]) : -1.0;
}

std::vector<float> PortraitModel::blob(const nn::Mat& in0, const std::string& name) const
{
    nn::Extractor ex = models_->network.net->create_extractor();
    nn::Mat out;
    // Extraction is only tried once the input was accepted; otherwise the status says that the
    // input failed.
    const nn::Status status = ex.input("in0", in0) ? ex.extract(name, out) : nn::Status::error("input in0");
    EXPECT_TRUE(status) << name << ": " << status.message();
    std::vector<float> values;
    // An output left empty has a total of 0 and gives an empty vector, which callers notice by
    // checking the size.
    for (size_t i = 0; i < out.total(); ++i) {
        values.push_back(out[i]);
    }
    return values;
}

} // namespace portrait_test

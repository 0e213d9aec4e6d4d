// A parameterised fixture holding our detector and OpenCV's, both loaded once per suite from the
// frontal-face cascade, with OpenCV on one thread; each test leaves the row-scan build unforced.
#pragma once

#include "haar/detector.h"
#include "haar/isa.h"
#include "support.h"

#include <gtest/gtest.h>

#include <string>

namespace haar_test {

template <class Param> class BothDetectors : public ::testing::TestWithParam<Param>
{
protected:
    static void SetUpTestSuite()
    {
        cv::setNumThreads(1);
        std::string error;
        loaded = exists(cascade_path()) && haar::Detector::load(cascade_path(), detector, error) &&
                 opencv.load(cascade_path());
    }
    void TearDown() override { haar::clear_forced_isa(); }

    static inline bool loaded = false;
    static inline haar::Detector detector;
    static inline cv::CascadeClassifier opencv;
};

} // namespace haar_test

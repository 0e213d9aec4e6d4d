// One photo after the other, everything reloaded per photo.
#include "literal_pass.h"

#include "files/file_path.h"
#include "haar/detector.h"
#include "scoring/folder_listing.h"
#include "scoring/image_decoding.h"
#include "scoring/network_scorer.h"
#include "scoring/preparation.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace {

// Scores a folder's names strictly in order, carrying each photo from decoding through face
// detection and resizing to the network's first output value. The per-photo function reports
// failure as a text with score -1 and success as an empty text, and the loop around it turns
// either into the line shown for that name. Nothing is kept between photos, so the cost of loading
// the cascade and the network recurs for each photo that gets that far.
LiteralResult score_literally(const QString& path, const QString& param_path, const QString& bin_path,
                              const QString& cascade_path)
{
    cv::Mat bgr = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
    if (bgr.empty()) {
        bgr = scoring::cv_imread(path);
    }
    if (bgr.empty()) {
        return {QStringLiteral("cannot decode"), -1.0};
    }
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    cv::CascadeClassifier cascade(QFile::encodeName(cascade_path).toStdString());
    if (cascade.empty()) {
        return {QStringLiteral("cannot load the cascade"), -1.0};
    }
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Rect> faces;
    cascade.detectMultiScale(grey, faces, haar::Detector::default_scale_factor, haar::Detector::default_min_neighbours);
    // Only the first rectangle counts, so the score depends on the order in which the detector
    // returns several faces.
    const cv::Rect area = faces.empty() ? cv::Rect(0, 0, rgb.cols, rgb.rows) : faces.front();
    cv::Mat face;
    cv::resize(rgb(area), face, cv::Size(scoring::input_size, scoring::input_size));
    const scoring::LoadedNetwork network = scoring::load_network(param_path, bin_path);
    if (!network.net) {
        return {network.error, -1.0};
    }
    const scoring::NetworkOutput output = scoring::ncnn_inference(*network.net, scoring::to_input_tensor(face));
    if (!output.error.isEmpty() || output.values.empty()) {
        return {output.error, -1.0};
    }
    return {QString(), static_cast<double>(output.values.front())};
}

} // namespace

QVector<LiteralResult> run_literal_pass(const QString& dir_path, const QStringList& names, const QString& param_path,
                                        const QString& bin_path, const QString& cascade_path)
{
    QVector<LiteralResult> results;
    for (const QString& name : names) {
        // An unsupported name still gets an entry, which keeps result i belonging to name i; the
        // benchmark pairs the two ways by that index.
        if (!scoring::has_supported_suffix(name)) {
            results.append({name, -1.0});
            continue;
        }
        LiteralResult result = score_literally(join_path(dir_path, name), param_path, bin_path, cascade_path);
        // Success gives just "a.jpg", a failure for example "a.jpg: cannot decode".
        result.text = result.text.isEmpty() ? name : name + QStringLiteral(": ") + result.text;
        results.append(result);
    }
    return results;
}

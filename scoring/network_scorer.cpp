// Loading and running the scoring network.
#include "scoring/network_scorer.h"

#include "scoring/messages.h"
#include "scoring/preparation.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace scoring {

LoadedNetwork load_network(const QString& param_path, const QString& bin_path)
{
    LoadedNetwork loaded;
    loaded.param_path = param_path;
    for (const QString& path : {param_path, bin_path}) {
        if (!QFileInfo::exists(path)) {
            loaded.error = network_missing_detail(path);
            return loaded;
        }
    }
    auto net = std::make_shared<nn::Net>();
    nn::Status status = net->load_param(QFile::encodeName(param_path).toStdString());
    if (!status) {
        loaded.error = network_param_detail(param_path, QString::fromStdString(status.message()));
        return loaded;
    }
    status = net->load_model(QFile::encodeName(bin_path).toStdString());
    if (!status) {
        loaded.error = network_weights_detail(bin_path, QString::fromStdString(status.message()));
        return loaded;
    }
    loaded.net = std::move(net);
    return loaded;
}

NetworkOutput ncnn_inference(const nn::Net& net, const std::vector<float>& in0)
{
    NetworkOutput output;
    nn::Mat input(input_size, input_size, 3);
    if (input.empty() || in0.size() != 3 * input_plane) {
        output.error = QStringLiteral("输入张量大小不对");
        return output;
    }
    for (int c = 0; c < 3; ++c) {
        std::copy_n(in0.begin() + c * input_plane, input_plane, input.channel(c));
    }
    // Photos run side by side, one extractor each, so each keeps to its own thread.
    nn::Extractor extractor = net.create_extractor();
    extractor.set_num_threads(1);
    nn::Status status = extractor.input("in0", input);
    nn::Mat out0;
    if (status) {
        status = extractor.extract("out0", out0);
    }
    if (!status) {
        output.error = QString::fromStdString(status.message());
        return output;
    }
    output.values.resize(out0.total());
    if (!out0.empty()) {
        out0.copy_to_dense(output.values.data());
    }
    return output;
}

} // namespace scoring

// Loading and running the scoring network.
#include "scoring/network_scorer.h"

#include "model_contract/model_contract.h"

#include "scoring/file_check.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/preparation.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace scoring {

LoadedNetwork load_network(const QString& param_path, const QString& bin_path)
{
    LoadedNetwork loaded;
    loaded.param_path = param_path;
    for (const QString& path : {param_path, bin_path}) {
        // Said in the interface's language here; the runtime refuses the same files in English.
        const FileCheckResult check = check_input_file(path);
        if (check.check == FileCheck::missing) {
            loaded.error = network_missing_detail(path);
            return loaded;
        }
        if (check.check == FileCheck::unusable) {
            loaded.error = path == param_path ? network_param_detail(path, check.reason)
                                              : network_weights_detail(path, check.reason);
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
    for (const nn::Blob& blob : net->blobs()) {
        if (blob.name.rfind("term_", 0) == 0) {
            loaded.term_blobs.push_back(blob.name);
        }
    }
    // One run's memory, known now: a network that alone needs more than the budget would take it
    // for every photo, so it is refused here, before any photo; every later run keeps to it.
    const uint64_t budget = memory_budget_bytes();
    const nn::Net::MemoryPlan plan =
        net->plan_memory(model_contract::input_blob, input_size, input_size, 3, model_contract::output_blob, budget);
    if (plan.over_cap) {
        loaded.error = network_memory_detail(param_path, plan.bytes, budget);
        return loaded;
    }
    // Any other failure of the planning run is left to the photos, which tell it in their lines.
    loaded.working_bytes = plan.bytes;
    loaded.net = std::move(net);
    return loaded;
}

NetworkOutput ncnn_inference(const nn::Net& net, const std::vector<float>& in0,
                             const std::vector<std::string>& term_blobs, int threads)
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
    // Photos run side by side, one extractor each, so each keeps to its own thread unless the
    // caller has threads to spare.
    nn::Extractor extractor = net.create_extractor();
    extractor.set_num_threads(std::max(1, threads));
    nn::Status status = extractor.input(model_contract::input_blob, input);
    // The terms first: the extractor keeps what it was asked for, so "out0" then reuses them,
    // while a term asked for after "out0" might already have been released.
    for (size_t i = 0; status && i < term_blobs.size(); ++i) {
        nn::Mat term;
        status = extractor.extract(term_blobs[i], term);
        output.terms.push_back(term.empty() ? std::nanf("") : term[0]);
    }
    nn::Mat out0;
    if (status) {
        status = extractor.extract(model_contract::output_blob, out0);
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

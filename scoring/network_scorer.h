// The network that gives a prepared photo its score: loading the two model files and running
// the input "in0" through to the output "out0".
#pragma once

#include "nn/net.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scoring {

struct LoadedNetwork
{
    std::shared_ptr<const nn::Net> net; // null on failure; immutable, shared by all workers
    QString error;                      // names the file and the runtime's reason
    QString param_path;                 // names the network in later messages
    uint64_t working_bytes = 0;         // tensor memory of one run (224 x 224 x 3 in), within the budget
    // Blobs named "term_..." in the structure's order: the parts a score is made of, which
    // the batch tool lists beside each score. Empty for networks without them.
    std::vector<std::string> term_blobs;
};

// Loads the two files and plans one run's memory against memory_budget_bytes(): a network
// whose run alone needs more is refused with a message saying how much it needs.
LoadedNetwork load_network(const QString& param_path, const QString& bin_path);

struct NetworkOutput
{
    std::vector<float> values; // every value of "out0"
    std::vector<float> terms;  // the first value of each requested term blob, in that order
    QString error;             // the runtime's reason when the run failed
};

// Runs `in0` (planes R, G, B of 224 x 224 floats) through the network with an extractor of its
// own, and takes out all values of "out0". With `threads` above 1 its layers also use that many
// threads of the runtime's pool less one; the values are the same at any thread count (the
// scoring tests hold the runtime to that).
NetworkOutput ncnn_inference(const nn::Net& net, const std::vector<float>& in0,
                             const std::vector<std::string>& term_blobs = {}, int threads = 1);

} // namespace scoring

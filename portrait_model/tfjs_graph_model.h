// Reading a tfjs graph model (model.json: a TensorFlow graph as JSON, with its weights manifest
// and shards) and writing the part of it that computes one node as model layers. The ops
// supported are those of MediaPipe's face-mesh network as packaged for tfjs: _FusedConv2D
// (with BiasAdd, and optionally Prelu), DepthwiseConv2dNative, Prelu, AddV2, MaxPool and Pad,
// on NHWC tensors; anything else is refused with the node's name.
#pragma once

#include "model_writer/model_builder.h"
#include "nn/status.h"
#include "portrait_model/tfjs_weights.h"

#include <QJsonObject>
#include <map>
#include <string>
#include <vector>

namespace portrait_model {

struct TfjsGraphNode
{
    std::string name;
    std::string op;
    std::vector<std::string> inputs; // node names, without ":0"
    QJsonObject attributes;
};

struct TfjsGraphModel
{
    std::vector<TfjsGraphNode> nodes;
    std::map<std::string, size_t> index; // node name -> position in nodes
    TfjsWeights weights;                 // the Const nodes' values, by node name
};

// Reads `model_json_path` and the shards its manifest names from the same folder.
nn::Status read_tfjs_graph_model(const std::string& model_json_path, TfjsGraphModel& model);

// Adds the layers that compute node `output_node` from the graph's one input (the blob
// `input_blob`, the NHWC input as the format's channel planes). Layer and blob names start with
// `prefix`. On success `output_blob` names the result.
nn::Status add_tfjs_graph_layers(const TfjsGraphModel& graph, model_writer::ModelBuilder& model,
                                 const std::string& input_blob, const std::string& output_node,
                                 const std::string& prefix, std::string& output_blob);

} // namespace portrait_model

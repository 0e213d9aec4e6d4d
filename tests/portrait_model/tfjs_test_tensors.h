// Test support for the tfjs reader tests: tensors laid out as TensorFlow keeps them (channels
// last), where TensorFlow puts a convolution's window, and a graph written with ModelBuilder run
// by the model runtime, so that each test compares the runtime with the operations written out.
#pragma once

#include "model_writer/model_builder.h"
#include "nn/status.h"
#include "portrait_model/portrait_graph.h"

#include <string>
#include <vector>

namespace tfjs_test {

// A channels-last tensor [h][w][c].
struct Tensor
{
    int h = 0, w = 0, c = 0;
    std::vector<double> v;
    double& at(int y, int x, int k) { return v[(size_t(y) * w + x) * c + k]; }
    double at(int y, int x, int k) const { return v[(size_t(y) * w + x) * c + k]; }
};

Tensor zeros(int h, int w, int c);

// A k x k window at `stride` over an h x w input: the padding before the first row and column
// and the output's size. SAME as TensorFlow pads (the smaller half before), VALID none, one: a
// pixel all round, then VALID.
struct Placement
{
    int top = 0, left = 0, out_h = 0, out_w = 0;
};
Placement place_window(int h, int w, int k, int stride, portrait_model::Padding padding);

// Finishes `model`, whose input blob is "in0", loads it into the runtime, runs it on `x` and
// gives the blob `output` as a channels-last tensor. A failure says which step failed (with the
// structure text when the runtime refuses it).
nn::Status run_model(const model_writer::ModelBuilder& model, const Tensor& x, const std::string& output, Tensor& y);

} // namespace tfjs_test

// Helpers of the layer tests: tensors from value lists, and one layer run through a Net built
// from a one-line structure (inputs in0.., outputs out0..), so keys go through the real parser.
#pragma once

#include "nn/mat.h"
#include "nn/net.h"
#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace layer_test {

// Shape in the format's order: {w}, {w, h}, {w, h, c} or {w, h, d, c}; values in logical
// (c, d, h, w) order.
inline nn::Mat tensor(const std::vector<int>& shape, const std::vector<float>& values)
{
    nn::Mat m;
    switch (shape.size()) {
    case 1:
        m.create(shape[0]);
        break;
    case 2:
        m.create(shape[0], shape[1]);
        break;
    case 3:
        m.create(shape[0], shape[1], shape[2]);
        break;
    default:
        m.create(shape[0], shape[1], shape[2], shape[3]);
        break;
    }
    if (m.total() == values.size())
        m.copy_from_dense(values.data());
    return m;
}

// 0, 1, 2, ... in logical order.
inline nn::Mat iota_tensor(const std::vector<int>& shape, float start = 0.f)
{
    size_t n = 1;
    for (int s : shape)
        n *= size_t(s);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = start + float(i);
    return tensor(shape, v);
}

inline std::vector<float> values(const nn::Mat& m)
{
    std::vector<float> v(m.total());
    if (!m.empty())
        m.copy_to_dense(v.data());
    return v;
}

inline std::vector<int> shape(const nn::Mat& m)
{
    switch (m.dims) {
    case 1:
        return {m.w};
    case 2:
        return {m.w, m.h};
    case 3:
        return {m.w, m.h, m.c};
    case 4:
        return {m.w, m.h, m.d, m.c};
    default:
        return {};
    }
}

inline std::string structure(const std::string& type, const std::string& keys, int n_in, int n_out)
{
    std::string s = "7767517\n" + std::to_string(n_in + 1) + " " + std::to_string(n_in + n_out) + "\n";
    std::string ins, outs;
    for (int i = 0; i < n_in; i++) {
        s += "Input input" + std::to_string(i) + " 0 1 in" + std::to_string(i) + "\n";
        ins += " in" + std::to_string(i);
    }
    for (int i = 0; i < n_out; i++)
        outs += " out" + std::to_string(i);
    return s + type + " layer " + std::to_string(n_in) + " " + std::to_string(n_out) + ins + outs + " " + keys + "\n";
}

// Loads the one-layer net; the first error (parse, keys or weights) is returned.
inline nn::Status load_layer(nn::Net& net, const std::string& type, const std::string& keys, int n_in = 1,
                             int n_out = 1, const std::vector<uint8_t>& weights = {})
{
    return nn_test::load_net(net, structure(type, keys, n_in, n_out), weights);
}

// Runs one layer on `inputs`; `outputs` gets n_out tensors on success.
inline nn::Status run_layer(const std::string& type, const std::string& keys, const std::vector<nn::Mat>& inputs,
                            std::vector<nn::Mat>& outputs, int n_out = 1, const std::vector<uint8_t>& weights = {},
                            int threads = 1)
{
    nn::Net net;
    nn::Status s = load_layer(net, type, keys, int(inputs.size()), n_out, weights);
    if (!s)
        return s;
    nn::Extractor ex = net.create_extractor();
    ex.set_num_threads(threads);
    for (size_t i = 0; i < inputs.size(); i++) {
        s = ex.input("in" + std::to_string(i), inputs[i]);
        if (!s)
            return s;
    }
    outputs.assign(size_t(n_out), nn::Mat());
    for (int i = 0; i < n_out; i++) {
        s = ex.extract("out" + std::to_string(i), outputs[size_t(i)]);
        if (!s)
            return s;
    }
    return s;
}

// Raw float32 weights, as the untagged arrays of the weights file.
// Every value within `tol` relative to max(1, |want|), with the index of a mismatch.
inline void expect_values_near(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-5f)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.f, std::fabs(want[i]))) << "at index " << i;
}

inline std::vector<uint8_t> raw_floats(const std::vector<float>& v)
{
    nn_test::Bytes b;
    for (float f : v)
        b.f32(f);
    return b.data;
}

} // namespace layer_test

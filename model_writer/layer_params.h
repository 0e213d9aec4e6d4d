// The model format's numbered layer parameters, named once for every graph the project writes:
// the keys of the layer types it uses, and the values of their enumerated parameters.
#pragma once

#include "model_writer/model_builder.h"

#include <vector>

namespace model_writer {

// Convolution and ConvolutionDepthWise.
namespace convolution_key {
inline constexpr int num_output = 0;
inline constexpr int kernel = 1; // kernel_w; kernel_h follows it unless given
inline constexpr int stride = 3;
inline constexpr int pad_left = 4;
inline constexpr int bias_term = 5;
inline constexpr int weight_data_size = 6;
inline constexpr int group = 7;
inline constexpr int activation_type = 9;
inline constexpr int activation_params = 10;
inline constexpr int pad_top = 14;
inline constexpr int pad_right = 15;
inline constexpr int pad_bottom = 16;
} // namespace convolution_key

namespace pooling_key {
inline constexpr int type = 0;
inline constexpr int kernel = 1;
inline constexpr int stride = 2;
inline constexpr int global = 4;
inline constexpr int pad_mode = 5;
} // namespace pooling_key

// UnaryOp and BinaryOp.
namespace operation_key {
inline constexpr int op_type = 0;
inline constexpr int with_scalar = 1; // BinaryOp: the second operand is `scalar`
inline constexpr int scalar = 2;
} // namespace operation_key

namespace clip_key {
inline constexpr int min = 0;
inline constexpr int max = 1;
} // namespace clip_key

namespace concat_key {
inline constexpr int axis = 0;
} // namespace concat_key

namespace inner_product_key {
inline constexpr int num_output = 0;
inline constexpr int bias_term = 1;
inline constexpr int weight_data_size = 2;
} // namespace inner_product_key

namespace input_key {
inline constexpr int w = 0;
inline constexpr int h = 1;
inline constexpr int c = 2;
} // namespace input_key

// A convolution's pad_* value that pads as TensorFlow's SAME does (the odd pixel after).
inline constexpr int same_padding = -233;
// Pooling's type and pad_mode.
inline constexpr int pooling_max = 0;
inline constexpr int pooling_average = 1;
inline constexpr int pad_mode_valid = 1;
inline constexpr int pad_mode_same = 2;
// BinaryOp's op_type.
inline constexpr int binary_add = 0;
inline constexpr int binary_sub = 1;
inline constexpr int binary_mul = 2;
inline constexpr int binary_rsub = 7;
// UnaryOp's op_type.
inline constexpr int unary_square = 4;
inline constexpr int unary_sqrt = 5;
inline constexpr int unary_log = 8;
// Reduction's operation.
inline constexpr int reduction_mean = 3;
inline constexpr int reduction_max = 4;
inline constexpr int reduction_min = 5;
inline constexpr int reduction_log_sum_exp = 10;
// Interp's resize type.
inline constexpr int interp_nearest = 1;

// A BinaryOp's parameters for `op` with the constant `scalar` as its second operand.
inline std::vector<LayerParam> scalar_operation(int op, float scalar)
{
    return {int_param(operation_key::op_type, op), int_param(operation_key::with_scalar, 1),
            float_param(operation_key::scalar, scalar)};
}

} // namespace model_writer

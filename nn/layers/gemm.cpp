// Gemm: operands are viewed as row-major matrices (a 3-D operand has one row per channel),
// the product runs on OpenBLAS split over row blocks, then C and alpha are applied.
#include "nn/layers/gemm.h"

#include "nn/ops/blas.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nn {

namespace {

// A row-major view of a tensor: 1-D is one row, 2-D its rows, 3-D one row per channel.
struct MatrixView
{
    const float* data = nullptr;
    int rows = 0;
    int cols = 0;
    // Distance in floats between the starts of neighbouring rows; it can exceed cols when channels
    // are padded.
    int stride = 0;
};

// The view borrows m's storage and owns nothing, so m must outlive it.
Status as_matrix(const Mat& m, const char* name, MatrixView& v)
{
    if (m.empty())
        return Status::error(std::string("empty input ") + name);
    v.data = m.data();
    switch (m.dims) {
    case 1:
        v.rows = 1;
        v.cols = m.w;
        v.stride = m.w;
        return Status::ok();
    case 2:
        v.rows = m.h;
        v.cols = m.w;
        v.stride = m.w;
        return Status::ok();
    case 3:
        v.rows = m.c;
        v.cols = m.w * m.h;
        // Rows are channels, so the step is cstep, which includes any gap after the w * h values.
        v.stride = int(m.cstep);
        return Status::ok();
    default:
        return Status::error(std::string("input ") + name + " must be 1-D to 3-D, got " + std::to_string(m.dims) +
                             "-D");
    }
}

// Lists sizes innermost first for error messages: w = 4, h = 3, c = 2 reads "4x3x2".
std::string shape_text(const Mat& m)
{
    std::string s = std::to_string(m.w);
    if (m.dims >= 2)
        s += "x" + std::to_string(m.h);
    if (m.dims >= 4)
        s += "x" + std::to_string(m.d);
    if (m.dims >= 3)
        s += "x" + std::to_string(m.c);
    return s;
}

// Counted in m * n * k multiply-add steps; forward adds a further part only for each full 65536 of
// them.
constexpr size_t min_work_per_thread = 64 * 1024;

} // namespace

// Reads the keys and validates the sizes of stored operands before load_model turns them into read
// lengths. M, N and K stay unchecked when no stored operand uses them, since input shapes then
// decide.
Status Gemm::load_param(const ParamDict& pd)
{
    alpha = pd.get(0, 1.f);
    beta = pd.get(1, 1.f);
    trans_a = pd.get(2, 0) != 0;
    trans_b = pd.get(3, 0) != 0;
    constant_a = pd.get(4, 0) != 0;
    constant_b = pd.get(5, 0) != 0;
    constant_c = pd.get(6, 0) != 0;
    constant_m = pd.get(7, 0);
    constant_n = pd.get(8, 0);
    constant_k = pd.get(9, 0);
    constant_broadcast_type_c = pd.get(10, 0);
    output_n1m = pd.get(11, 0) != 0;
    output_transpose = pd.get(14, 0) != 0;
    const int quantize_term = pd.get(18, 0);
    if (quantize_term != 0)
        return Status::error("int8-quantised gemm (18=" + std::to_string(quantize_term) + ") is not supported");

    // Products of two int sizes are formed in 64 bits, so an oversized operand is caught by the
    // limit instead of wrapping around.
    const int64_t limit = int64_t(Mat::max_elements);
    auto check_size = [&](const char* what, int key, int value) {
        if (value <= 0 || value > limit)
            return Status::error(std::string(what) + " " + std::to_string(key) + "=" + std::to_string(value) +
                                 " is out of range for a stored operand");
        return Status::ok();
    };
    Status s;
    // K is the inner size shared by A and B, so either one being stored requires it.
    if (constant_a || constant_b) {
        if (!(s = check_size("constantK", 9, constant_k)))
            return s;
    }
    if (constant_a && !(s = check_size("constantM", 7, constant_m)))
        return s;
    if (constant_b && !(s = check_size("constantN", 8, constant_n)))
        return s;
    if (constant_a && int64_t(constant_m) * constant_k > limit)
        return Status::error("stored A of " + std::to_string(constant_m) + "x" + std::to_string(constant_k) +
                             " values is too large");
    if (constant_b && int64_t(constant_n) * constant_k > limit)
        return Status::error("stored B of " + std::to_string(constant_k) + "x" + std::to_string(constant_n) +
                             " values is too large");
    if (constant_c) {
        if (constant_broadcast_type_c < NoC || constant_broadcast_type_c > PerColumn)
            return Status::error("constant_broadcast_type_C 10=" + std::to_string(constant_broadcast_type_c) +
                                 " is not one of -1 to 4");
        const int c_type = constant_broadcast_type_c;
        // M and N are tested again because A or B may be an input, in which case the checks above
        // passed over them. A scalar C needs neither size.
        if ((c_type == PerRow || c_type == PerRow2 || c_type == Full) && !(s = check_size("constantM", 7, constant_m)))
            return s;
        if ((c_type == Full || c_type == PerColumn) && !(s = check_size("constantN", 8, constant_n)))
            return s;
        if (c_type == Full && int64_t(constant_m) * constant_n > limit)
            return Status::error("stored C is too large");
    }
    return Status::ok();
}

// Needs the sizes set by load_param. The reader advances with each operand, so the order A, B, C
// must stay as it is.
Status Gemm::load_model(WeightReader& wr)
{
    Status s;
    if (constant_a && !(s = wr.read_tagged(size_t(constant_k) * constant_m, a_data)))
        return s.with_context("A");
    if (constant_b && !(s = wr.read_tagged(size_t(constant_n) * constant_k, b_data)))
        return s.with_context("B");
    // A C marked as stored but with type NoC has no values, so nothing is read for it.
    if (constant_c && constant_broadcast_type_c != NoC) {
        // Stays 1 for a scalar C, which falls through to the default case.
        size_t size = 1;
        switch (constant_broadcast_type_c) {
        case PerRow:
        case PerRow2:
            size = size_t(constant_m);
            break;
        case Full:
            size = size_t(constant_m) * constant_n;
            break;
        case PerColumn:
            size = size_t(constant_n);
            break;
        default:
            break;
        }
        if (!(s = wr.read_tagged(size, c_data)))
            return s.with_context("C");
    }
    return Status::ok();
}

Status Gemm::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    // The operands below are taken from bottoms by position, so the count has to be right first.
    if (int(bottoms.size()) < min_inputs() || int(bottoms.size()) > max_inputs())
        return Status::error("takes " + std::to_string(min_inputs()) + " to " + std::to_string(max_inputs()) +
                             " inputs, got " + std::to_string(bottoms.size()));
    // Index of the next unused input; stored operands do not advance it. With A stored, bottoms[0]
    // is B and bottoms[1], if given, is C.
    size_t next = 0;
    MatrixView a, b;
    Status s;
    if (constant_a) {
        a.data = a_data.data();
        // A stored operand is laid out as it was before transposition: for M = 2 and K = 3,
        // transposed A is held as 3 rows of 2.
        a.rows = trans_a ? constant_k : constant_m;
        a.cols = trans_a ? constant_m : constant_k;
        a.stride = a.cols;
    } else if (!(s = as_matrix(bottoms[next++], "A", a))) {
        return s;
    }
    if (constant_b) {
        b.data = b_data.data();
        b.rows = trans_b ? constant_n : constant_k;
        b.cols = trans_b ? constant_k : constant_n;
        b.stride = b.cols;
    } else if (!(s = as_matrix(bottoms[next++], "B", b))) {
        return s;
    }
    // Sizes after transposition: A acts as m x k and B as kb x n, whatever their storage layout.
    const int m = trans_a ? a.cols : a.rows;
    const int k = trans_a ? a.rows : a.cols;
    const int kb = trans_b ? b.cols : b.rows;
    const int n = trans_b ? b.rows : b.cols;
    if (k != kb)
        return Status::error("A is " + std::to_string(m) + "x" + std::to_string(k) + " but B is " + std::to_string(kb) +
                             "x" + std::to_string(n) + " (inner sizes differ)");

    // C: stored with its broadcast type, or an input whose shape decides it (later matches win).
    const float* c = nullptr;
    int c_type = NoC;
    // Holds a gap-free copy of an input C. It is declared out here because c points into it until
    // the parallel loop has finished.
    std::vector<float> c_dense;
    if (constant_c) {
        if (constant_broadcast_type_c != NoC) {
            c_type = constant_broadcast_type_c;
            c = c_data.data();
            // Only the sizes this broadcast type indexes are compared; a mismatch would make the
            // loop below read the wrong elements or run past the end.
            if ((c_type == PerRow || c_type == PerRow2 || c_type == Full) && constant_m != m)
                return Status::error("stored C is for " + std::to_string(constant_m) + " rows, the product has " +
                                     std::to_string(m));
            if ((c_type == Full || c_type == PerColumn) && constant_n != n)
                return Status::error("stored C is for " + std::to_string(constant_n) + " columns, the product has " +
                                     std::to_string(n));
        }
    } else if (next < bottoms.size()) {
        const Mat& cm = bottoms[next];
        if (cm.empty())
            return Status::error("empty input C");
        // The order of these tests settles ambiguous shapes: with m = n = 4, a 1-D C of 4 values
        // matches PerRow and then PerColumn, so it is added along the columns.
        if (cm.dims == 1) {
            if (cm.w == 1)
                c_type = Scalar;
            if (cm.w == m)
                c_type = PerRow;
            if (cm.w == n)
                c_type = PerColumn;
        } else if (cm.dims == 2) {
            if (cm.w == 1 && cm.h == m)
                c_type = PerRow2;
            if (cm.w == n && cm.h == m)
                c_type = Full;
            if (cm.w == n && cm.h == 1)
                c_type = PerColumn;
        }
        // Also reached by a C with three or more dimensions, as neither branch above matches it.
        if (c_type == NoC)
            return Status::error("input C of shape " + shape_text(cm) + " does not broadcast to the " +
                                 std::to_string(m) + "x" + std::to_string(n) + " product");
        c_dense.resize(cm.total());
        cm.copy_to_dense(c_dense.data());
        c = c_dense.data();
    }

    // The product in row-major M x N, then written out in the requested layout.
    Mat& top = tops[0];
    // Declared outside the branch that fills it, because y points into its buffer until the final
    // transposition.
    Mat product;
    const bool direct = !output_transpose;
    // The N1M layout gives each output row a channel of its own with height 1, hence the extra
    // size of 1 in the middle.
    if (output_n1m)
        top.create(output_transpose ? m : n, 1, output_transpose ? n : m);
    else
        top.create(output_transpose ? m : n, output_transpose ? n : m);
    if (top.empty())
        return Status::error("cannot allocate the " + std::to_string(m) + "x" + std::to_string(n) + " output");
    float* y;
    size_t ldy;
    if (direct) {
        y = top.data();
        // Using cstep as the row step lets the product land directly in the padded channels.
        ldy = output_n1m ? top.cstep : size_t(n);
    } else {
        product.create(n, m);
        if (product.empty())
            return Status::error("cannot allocate the product");
        y = product.data();
        ldy = size_t(n);
    }

    // Parts are capped by the thread count, the work and the row count. A 32x32x32 product is
    // 32768 steps, so it stays in one part; 64x64x64 is 262144 and allows up to four.
    const size_t work = size_t(m) * n * std::max(k, 1);
    const int parts = int(std::min<size_t>(
        {size_t(std::max(1, opt.num_threads)), std::max<size_t>(1, work / min_work_per_thread), size_t(m)}));
    ops::parallel_for(parts, parts, [&](int part) {
        int r0, r1;
        ops::split_range(m, parts, part, r0, r1);
        if (r0 >= r1)
            return;
        // Row r0 of the effective A is column r0 of the stored matrix when transposed, so the
        // offset is r0 floats rather than r0 strides. B is shared whole by the parts.
        const float* a_rows = trans_a ? a.data + r0 : a.data + size_t(r0) * a.stride;
        ops::sgemm(trans_a, trans_b, r1 - r0, n, k, a_rows, a.stride, b.data, b.stride, y + size_t(r0) * ldy, int(ldy));
        // C and alpha are applied by the task that computed the rows, once its product is
        // complete; no other part writes these rows.
        for (int i = r0; i < r1; i++) {
            float* row = y + size_t(i) * ldy;
            if (c) {
                for (int j = 0; j < n; j++) {
                    float cv;
                    switch (c_type) {
                    case Scalar:
                        cv = c[0];
                        break;
                    case PerRow:
                    case PerRow2:
                        cv = c[i];
                        break;
                    case Full:
                        cv = c[size_t(i) * n + j];
                        break;
                    default:
                        cv = c[j];
                        break;
                    }
                    // beta scales C alone, while alpha scales the sum: alpha 2, beta 0.5, C value
                    // 4 and product 3 give 2 * (2 + 3) = 10.
                    row[j] = alpha * (beta * cv + row[j]);
                }
            } else if (alpha != 1.f) {
                for (int j = 0; j < n; j++)
                    row[j] *= alpha;
            }
        }
    });

    if (!direct) {
        // Output [w=M, h=N] (or N channels of M): element (j, i) = product (i, j).
        const size_t ldt = output_n1m ? top.cstep : size_t(m);
        // Runs after all parts are done, as it reads rows from each of them. For m = 2 and n = 3
        // without gaps, product element (0, 1) moves from index 1 to index 1 * 2 + 0 = 2.
        for (int j = 0; j < n; j++)
            for (int i = 0; i < m; i++)
                top.data()[size_t(j) * ldt + i] = y[size_t(i) * n + j];
    }
    return Status::ok();
}

} // namespace nn

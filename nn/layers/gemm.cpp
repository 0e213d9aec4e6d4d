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

// A stored operand of `rows` x `cols` values before its transposition flag applies.
MatrixView stored_matrix(const Mat& data, bool transposed, int rows, int cols)
{
    MatrixView v;
    v.data = data.data();
    v.rows = transposed ? cols : rows;
    v.cols = transposed ? rows : cols;
    v.stride = v.cols;
    return v;
}

// The product's factors, op(A) of m x k and op(B) of k x n.
struct Factors
{
    MatrixView a, b;
    int m = 0, n = 0, k = 0;
};

// C as the product sees it: its values and how they broadcast (NoC: there is none).
struct Addend
{
    const float* data = nullptr;
    int type = Gemm::NoC;
    std::vector<float> dense; // an input C, copied to dense rows
};

// Where the product's M x N rows go: straight into the output, or into a buffer that is then
// written out transposed.
struct ProductRows
{
    float* data = nullptr;
    size_t stride = 0;
    Mat buffer;
};

// A and B from the stored operands or the inputs (taken in order from `next`), and the sizes
// of the product.
Status bind_factors(const Gemm& g, const std::vector<Mat>& bottoms, size_t& next, Factors& f)
{
    Status s;
    if (g.constant_a)
        f.a = stored_matrix(g.a_data, g.trans_a, g.constant_m, g.constant_k);
    else if (!(s = as_matrix(bottoms[next++], "A", f.a)))
        return s;
    if (g.constant_b)
        f.b = stored_matrix(g.b_data, g.trans_b, g.constant_k, g.constant_n);
    else if (!(s = as_matrix(bottoms[next++], "B", f.b)))
        return s;
    f.m = g.trans_a ? f.a.cols : f.a.rows;
    f.k = g.trans_a ? f.a.rows : f.a.cols;
    const int kb = g.trans_b ? f.b.cols : f.b.rows;
    f.n = g.trans_b ? f.b.rows : f.b.cols;
    if (f.k != kb)
        return Status::error("A is " + std::to_string(f.m) + "x" + std::to_string(f.k) + " but B is " +
                             std::to_string(kb) + "x" + std::to_string(f.n) + " (inner sizes differ)");
    return Status::ok();
}

// How an input C of this shape broadcasts to the m x n product (later matches win), or NoC.
int input_broadcast(const Mat& cm, int m, int n)
{
    int type = Gemm::NoC;
    if (cm.dims == 1) {
        if (cm.w == 1)
            type = Gemm::Scalar;
        if (cm.w == m)
            type = Gemm::PerRow;
        if (cm.w == n)
            type = Gemm::PerColumn;
    } else if (cm.dims == 2) {
        if (cm.w == 1 && cm.h == m)
            type = Gemm::PerRow2;
        if (cm.w == n && cm.h == m)
            type = Gemm::Full;
        if (cm.w == n && cm.h == 1)
            type = Gemm::PerColumn;
    }
    return type;
}

// C: stored with its broadcast type, or the input after A and B whose shape decides it.
Status bind_addend(const Gemm& g, const std::vector<Mat>& bottoms, size_t next, int m, int n, Addend& c)
{
    if (g.constant_c) {
        if (g.constant_broadcast_type_c == Gemm::NoC)
            return Status::ok();
        c.type = g.constant_broadcast_type_c;
        c.data = g.c_data.data();
        if ((c.type == Gemm::PerRow || c.type == Gemm::PerRow2 || c.type == Gemm::Full) && g.constant_m != m)
            return Status::error("stored C is for " + std::to_string(g.constant_m) + " rows, the product has " +
                                 std::to_string(m));
        if ((c.type == Gemm::Full || c.type == Gemm::PerColumn) && g.constant_n != n)
            return Status::error("stored C is for " + std::to_string(g.constant_n) + " columns, the product has " +
                                 std::to_string(n));
        return Status::ok();
    }
    if (next >= bottoms.size())
        return Status::ok();
    const Mat& cm = bottoms[next];
    if (cm.empty())
        return Status::error("empty input C");
    c.type = input_broadcast(cm, m, n);
    if (c.type == Gemm::NoC)
        return Status::error("input C of shape " + shape_text(cm) + " does not broadcast to the " + std::to_string(m) +
                             "x" + std::to_string(n) + " product");
    c.dense.resize(cm.total());
    cm.copy_to_dense(c.dense.data());
    c.data = c.dense.data();
    return Status::ok();
}

// The output in the requested layout, and where the product's rows are written.
Status prepare_output(const Gemm& g, int m, int n, Mat& top, ProductRows& rows)
{
    if (g.output_n1m)
        top.create(g.output_transpose ? m : n, 1, g.output_transpose ? n : m);
    else
        top.create(g.output_transpose ? m : n, g.output_transpose ? n : m);
    if (top.empty())
        return Status::error("cannot allocate the " + std::to_string(m) + "x" + std::to_string(n) + " output");
    if (!g.output_transpose) {
        rows.data = top.data();
        rows.stride = g.output_n1m ? top.cstep : size_t(n);
        return Status::ok();
    }
    rows.buffer.create(n, m);
    if (rows.buffer.empty())
        return Status::error("cannot allocate the product");
    rows.data = rows.buffer.data();
    rows.stride = size_t(n);
    return Status::ok();
}

float addend_at(const Addend& c, int i, int j, int n)
{
    switch (c.type) {
    case Gemm::Scalar:
        return c.data[0];
    case Gemm::PerRow:
    case Gemm::PerRow2:
        return c.data[i];
    case Gemm::Full:
        return c.data[size_t(i) * n + j];
    default:
        return c.data[j];
    }
}

// Row i of A·B becomes alpha · (beta · C + A·B), or alpha · A·B without C.
void finish_row(const Gemm& g, const Addend& c, int i, int n, float* row)
{
    if (c.data) {
        for (int j = 0; j < n; j++)
            row[j] = g.alpha * (g.beta * addend_at(c, i, j, n) + row[j]);
    } else if (g.alpha != 1.f) {
        for (int j = 0; j < n; j++)
            row[j] *= g.alpha;
    }
}

// The product on OpenBLAS, split over blocks of rows, each block finished as soon as it is made.
// A block starts at a multiple of ops::gemm_row_block rows, so every thread count gives the
// one-thread bits.
void multiply(const Gemm& g, const Factors& f, const Addend& c, const Option& opt, const ProductRows& y)
{
    const int m = f.m, n = f.n, k = f.k;
    const size_t work = size_t(m) * n * std::max(k, 1);
    const int parts =
        int(std::min<size_t>({size_t(std::max(1, opt.num_threads)), std::max<size_t>(1, work / min_work_per_thread),
                              size_t(ops::blas_row_blocks(m, ops::gemm_row_block))}));
    ops::parallel_for(parts, parts, [&](int part) {
        int r0, r1;
        // Blocks cut where one call over all rows gives the same bits (ops/blas.h).
        ops::split_blas_rows(m, ops::gemm_row_block, parts, part, r0, r1);
        if (r0 >= r1)
            return;
        const float* a_rows = g.trans_a ? f.a.data + r0 : f.a.data + size_t(r0) * f.a.stride;
        ops::sgemm(g.trans_a, g.trans_b, r1 - r0, n, k, a_rows, f.a.stride, f.b.data, f.b.stride,
                   y.data + size_t(r0) * y.stride, int(y.stride));
        for (int i = r0; i < r1; i++)
            finish_row(g, c, i, n, y.data + size_t(i) * y.stride);
    });
}

// Output [w=M, h=N] (or N channels of M): element (j, i) = product (i, j).
void write_transposed(const ProductRows& y, int m, int n, bool n1m, Mat& top)
{
    const size_t ldt = n1m ? top.cstep : size_t(m);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < m; i++)
            top.data()[size_t(j) * ldt + i] = y.data[size_t(i) * n + j];
}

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
    if (int(bottoms.size()) < min_inputs() || int(bottoms.size()) > max_inputs())
        return Status::error("takes " + std::to_string(min_inputs()) + " to " + std::to_string(max_inputs()) +
                             " inputs, got " + std::to_string(bottoms.size()));
    size_t next = 0;
    Factors factors;
    Status s = bind_factors(*this, bottoms, next, factors);
    Addend c;
    if (s)
        s = bind_addend(*this, bottoms, next, factors.m, factors.n, c);
    Mat& top = tops[0];
    ProductRows rows;
    if (s)
        s = prepare_output(*this, factors.m, factors.n, top, rows);
    if (!s)
        return s;
    multiply(*this, factors, c, opt, rows);
    if (output_transpose)
        write_transposed(rows, factors.m, factors.n, output_n1m, top);
    return Status::ok();
}

} // namespace nn

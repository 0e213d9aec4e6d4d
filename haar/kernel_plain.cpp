// The row scan one window at a time, for processors without AVX2; also the reference the
// vector builds are tested against.
#include "haar/kernel.h"

#include <cstdint>

namespace haar {
namespace plain_kernel {
// The lane operations must come before the scan that uses them.
#include "haar/kernel_scalar.inc"

#include "haar/kernel_impl.inc"

#include "haar/integral_row.inc"

#include "haar/resize_row.inc"
} // namespace plain_kernel

int scan_row_plain(const RowJob& job)
{
    return plain_kernel::Kernel<plain_kernel::ScalarTraits>::scan_row(job);
}

void integral_row_plain(const IntegralRowJob& job)
{
    plain_kernel::integral_row_from(job, 0, 0, 0);
}

void resize_row_plain(const ResizeRowJob& job)
{
    plain_kernel::vertical_from(job, 0);
    plain_kernel::horizontal_from(job, 0);
}

} // namespace haar

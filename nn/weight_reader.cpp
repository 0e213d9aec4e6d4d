// Tagged and raw weight arrays. Every size is checked against the bytes left before
// anything is allocated for it, so a malformed count costs an error, not memory.
#include "nn/weight_reader.h"

#include "nn/half.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The file is little-endian; values are read straight into memory on the machines this builds for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "weights are read as little-endian values");

namespace nn {

namespace {

constexpr uint32_t tag_float32 = 0x00000000;
constexpr uint32_t tag_float32_variant = 0x0002C056;
constexpr uint32_t tag_float16 = 0x01306B47;
constexpr uint32_t tag_int8 = 0x000D4B38;

// Readers that cannot tell their size are read in steps of this many bytes, so a count
// from a malformed file never turns into one huge allocation before the data exist.
constexpr size_t chunk_bytes = size_t(16) << 20;

// Gives a fixed eight digits, highest nibble first, so leading zeros stay: the int8 tag prints as
// 0x000D4B38.
std::string hex32(uint32_t v)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        s += digits[(v >> shift) & 0xF];
    return s;
}

} // namespace

// Fills `buffer` completely or returns an error; after an error it may be partly written and the
// reader may have moved on. `what` names the item in the message.
Status WeightReader::read_exact(void* buffer, size_t size, const char* what)
{
    const uint64_t start = reader_.offset();
    const uint64_t left = reader_.remaining();
    // UINT64_MAX from remaining() stands for an unknown size. With a known size, a shortage is
    // reported here before a byte is consumed.
    if (left != UINT64_MAX && left < size)
        return Status::error("truncated weights: " + std::string(what) + " at byte offset " + std::to_string(start) +
                             " needs " + std::to_string(size) + " bytes, found " + std::to_string(left));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        size_t step = std::min(size - done, chunk_bytes);
        size_t n = reader_.read(out + done, step);
        done += n;
        // A short step means the data ended or failed, so the loop stops instead of asking again.
        // The message calls it a read error only when the known size had promised enough bytes.
        if (n < step)
            break;
    }
    if (done < size)
        return Status::error("truncated weights: " + std::string(what) + " at byte offset " + std::to_string(start) +
                             " needs " + std::to_string(size) + " bytes, found " + std::to_string(done) +
                             (left != UINT64_MAX ? " (read error)" : ""));
    return Status::ok();
}

// Reads the four-byte tag, then hands float32 to read_raw or widens float16 here. `out` is emptied
// first, so an error does not leave the caller an earlier array.
Status WeightReader::read_tagged(size_t count, Mat& out)
{
    out = Mat();
    const uint64_t start = reader_.offset();
    // Checked before the tag is read and before the count is multiplied into a byte size or
    // narrowed to int.
    if (count > Mat::max_elements)
        return Status::error("weight array of " + std::to_string(count) + " values at byte offset " +
                             std::to_string(start) + " is too large");
    uint32_t tag = 0;
    Status s = read_exact(&tag, sizeof tag, "the storage tag of a weight array");
    if (!s)
        return s;

    // Both tags mean plain float32 values, so the rest is a raw read. The counter rises only after
    // the whole array has arrived.
    if (tag == tag_float32 || tag == tag_float32_variant) {
        s = read_raw(count, out);
        if (s)
            float32_arrays++;
        return s;
    }
    if (tag == tag_float16) {
        // Three values take 3 * 2 + 2 = 8 bytes; four take 8 with no padding. The padding has to
        // be consumed too, or the next array would start two bytes early.
        const size_t bytes = count * 2 + (count % 2) * 2; // odd counts are padded to 4 bytes
        const uint64_t left = reader_.remaining();
        if (left != UINT64_MAX && left < bytes)
            return Status::error("truncated weights: " + std::to_string(count) + " float16 values at byte offset " +
                                 std::to_string(reader_.offset()) + " need " + std::to_string(bytes) +
                                 " bytes, found " + std::to_string(left));
        std::vector<uint16_t> halves;
        if (left != UINT64_MAX) {
            halves.resize(bytes / 2);
            s = read_exact(halves.data(), bytes, "float16 weight values");
        } else {
            // Unknown size: grow with the data instead of trusting the count.
            size_t done = 0;
            while (s && done < bytes) {
                size_t step = std::min(bytes - done, chunk_bytes);
                // `done + step` stays even, because both the padded size and the chunk size are
                // multiples of 4. Resizing may move the buffer, so the target address is worked
                // out afresh for each step.
                halves.resize((done + step) / 2);
                s = read_exact(reinterpret_cast<uint8_t*>(halves.data()) + done, step, "float16 weight values");
                done += step;
            }
        }
        if (!s)
            return s;
        // An empty Mat is how a failed allocation is recognised below, so a count of zero has to
        // succeed before create().
        if (count == 0) {
            float16_arrays++;
            return Status::ok();
        }
        out.create(int(count));
        if (out.empty())
            return Status::error("out of memory for " + std::to_string(count) + " weight values");
        // Converts `count` values only; with an odd count the padding half at the end of `halves`
        // is left out.
        halves_to_floats(halves.data(), out.data(), count);
        float16_arrays++;
        return Status::ok();
    }
    if (tag == tag_int8)
        return Status::error("int8-quantised weights are not supported (storage tag " + hex32(tag) +
                             " at byte offset " + std::to_string(start) + ")");
    return Status::error("unknown or unsupported storage tag " + hex32(tag) + " at byte offset " +
                         std::to_string(start) +
                         " (float32 and float16 weights are supported; other tags mean 8-bit codebook storage)");
}

// Reads values that have no tag in front. read_tagged calls it too, after the tag, so the offset
// in its messages is that of the first value.
Status WeightReader::read_raw(size_t count, Mat& out)
{
    out = Mat();
    const uint64_t start = reader_.offset();
    if (count > Mat::max_elements)
        return Status::error("weight array of " + std::to_string(count) + " values at byte offset " +
                             std::to_string(start) + " is too large");
    const size_t bytes = count * 4;
    const uint64_t left = reader_.remaining();
    if (left != UINT64_MAX && left < bytes)
        return Status::error("truncated weights: " + std::to_string(count) + " float32 values at byte offset " +
                             std::to_string(start) + " need " + std::to_string(bytes) + " bytes, found " +
                             std::to_string(left));
    if (count == 0)
        return Status::ok();
    Status s;
    // A known size has already been checked against the count, and an unknown one risks at most
    // one chunk, so the Mat can be allocated at once and filled in place.
    if (left != UINT64_MAX || bytes <= chunk_bytes) {
        out.create(int(count));
        if (out.empty())
            return Status::error("out of memory for " + std::to_string(count) + " weight values");
        s = read_exact(out.data(), bytes, "float32 weight values");
    } else {
        // With an unknown size the buffer grows by one chunk per successful read, and the Mat is
        // created only when all values are there. For the final copy both exist at the same time.
        std::vector<float> values;
        size_t done = 0;
        while (s && done < bytes) {
            size_t step = std::min(bytes - done, chunk_bytes);
            values.resize((done + step) / 4);
            s = read_exact(reinterpret_cast<uint8_t*>(values.data()) + done, step, "float32 weight values");
            done += step;
        }
        if (s) {
            out.create(int(count));
            if (out.empty())
                return Status::error("out of memory for " + std::to_string(count) + " weight values");
            std::memcpy(out.data(), values.data(), bytes);
        }
    }
    // A failed read may leave the Mat partly filled; it is dropped so that callers see either the
    // whole array or an empty one.
    if (!s) {
        out = Mat();
        return s;
    }
    return Status::ok();
}

} // namespace nn

// The boosted stump cascade as the detector evaluates it, read from OpenCV's XML cascade format.
//
// Loading also decides whether the cascade has every property the exact evaluator relies on; a
// cascade that lacks one is still a valid file, and the detector then hands it to OpenCV instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haar {

// How a feature's rectangles combine into distinct integral-image corners. The feature value is
// then A = sum of coefficient * corner, with these corner roles (v0 .. v8 in `corners` order):
enum class FeatureKind : std::uint8_t
{
    two_rect,   // 6 corners: (v0 + v1 - v2 - v3) + 2 (v4 - v5)
    three_rect, // 8 corners: (v0 + v1 - v2 - v3) + 3 (v4 + v5 - v6 - v7)
    quad_plus,  // 9 corners: (v0 + v1 + v2 + v3) - 2 (v4 + v5 + v6 + v7) + 4 v8
    quad_minus, // 9 corners: 2 (v4 + v5 + v6 + v7) - (v0 + v1 + v2 + v3) - 4 v8
};
constexpr int feature_kind_count = 4;
int corner_count(FeatureKind kind);

struct Corner
{
    int x = 0; // column of the integral image relative to the window, 0 .. window width
    int y = 0; // row likewise
};

struct Stump
{
    FeatureKind kind = FeatureKind::two_rect;
    Corner corners[9];
    float threshold = 0; // the left leaf is taken when value < threshold
    float left = 0;
    float right = 0;
    int feature = 0; // index in the file, for messages
};

struct Stage
{
    // Stumps in evaluation order: grouped by kind (two_rect first), which is allowed because the
    // stage sum is exact in any order (checked on load).
    std::vector<Stump> stumps;
    int kind_count[feature_kind_count] = {};
    float threshold = 0; // the file's value minus 1e-5, in float
    // Every leaf and the threshold are whole multiples of 2^unit_exponent; the largest possible
    // stage sum counted in those units decides the arithmetic: below 2^32 an unsigned 32-bit
    // fixed-point sum is exact, otherwise the double sum is (below 2^53, checked on load).
    int unit_exponent = 0;
    bool fixed_point = false;
    std::uint32_t threshold_units = 0; // fixed_point only
};

struct Cascade
{
    int window_width = 0;
    int window_height = 0;
    std::vector<Stage> stages;
};

enum class LoadResult
{
    exact,       // `cascade` holds the cascade; the own evaluator reproduces OpenCV on it
    unsupported, // a valid cascade file the own evaluator cannot reproduce; `message` says why
    failed,      // not a readable cascade file; `message` says why
};

// Reads the cascade file at `path`. Numbers are read as OpenCV reads them (text to double, then
// to float), so thresholds and leaves carry the same bits as in OpenCV's own classifier.
// The file is read whole first, without blocking (haar/file_bytes.h): a FIFO, a device or a folder
// is `failed` with a message.
LoadResult load_cascade(const std::string& path, Cascade& cascade, std::string& message);
// The same from the file's text; `path` only names it in messages.
LoadResult load_cascade_text(const std::string& text, const std::string& path, Cascade& cascade, std::string& message);

// Whether the rectangle lies inside the window, computed without overflow for any int values a
// file may hold.
bool rectangle_in_window(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int window_width,
                         int window_height);

} // namespace haar

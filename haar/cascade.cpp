// Reading the cascade XML and checking the properties the exact evaluator depends on.
#include "haar/cascade.h"

#include "haar/file_bytes.h"
#include "haar/xml_check.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace haar {

// Turns cascade XML into stages of stumps whose features are already reduced to integral-image
// corners. load_cascade reads the bytes and load_cascade_text checks the XML, then runs
// read_cascade under a catch for OpenCV's exceptions. read_cascade checks the header and the
// rectangles, classifies the features, and builds each stage before its sum arithmetic is chosen.
// Broken input ends as failed, while a readable cascade that the exact evaluator cannot handle
// ends as unsupported. The cascade may be half filled after either of these, so it is to be used
// only after exact.
int corner_count(FeatureKind kind)
{
    switch (kind) {
    case FeatureKind::two_rect:
        return 6;
    case FeatureKind::three_rect:
        return 8;
    case FeatureKind::quad_plus:
    case FeatureKind::quad_minus:
        return 9;
    }
    return 0;
}

namespace {

// Largest rectangle weight accepted: keeps every partial feature sum far below 2^24, so OpenCV's
// float arithmetic on it is exact and any integer formulation gives the same value.
constexpr int max_weight = 16;

// What classify_feature finds for one feature. Corners stand in role order; a two_rect feature
// sets the first six and leaves the remaining three at (0, 0).
struct FeatureCorners
{
    FeatureKind kind = FeatureKind::two_rect;
    Corner corners[9];
};

// Coefficient multisets of the kinds, in role order.
struct KindPattern
{
    FeatureKind kind;
    std::vector<int> coefficients;
};
// Built once, on first use. At most one pattern can fit a feature: the sizes 6, 8 and 9 differ,
// and the two patterns of nine have opposite signs.
const std::vector<KindPattern>& kind_patterns()
{
    static const std::vector<KindPattern> patterns = {
        {FeatureKind::two_rect, {1, 1, -1, -1, 2, -2}},
        {FeatureKind::three_rect, {1, 1, -1, -1, 3, 3, -3, -3}},
        {FeatureKind::quad_plus, {1, 1, 1, 1, -2, -2, -2, -2, 4}},
        {FeatureKind::quad_minus, {-1, -1, -1, -1, 2, 2, 2, 2, -4}},
    };
    return patterns;
}

} // namespace

bool rectangle_in_window(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int window_width,
                         int window_height)
{
    // The far edges are exclusive and may equal the window size: in a window 20 wide, x = 12 with
    // w = 8 fits, and x = 13 with w = 8 does not.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= window_width && y + h <= window_height;
}

namespace {

// Why a feature's rectangles do not lie inside the window, or an empty text. Such a cascade is
// broken, not merely unusual: OpenCV's own detector would read outside its integral images with
// it, so it goes to neither. A tilted (45 degree) rectangle is only held to sizes within the
// window's span: its exact extent is OpenCV's business, since the own evaluator never runs one.
std::string rectangles_outside(const cv::FileNode& feature, int index, const Cascade& cascade)
{
    const cv::FileNode tilted_node = feature["tilted"];
    const bool tilted = !tilted_node.empty() && int(tilted_node) != 0;
    const cv::FileNode rects = feature["rects"];
    if (!rects.isSeq()) {
        // A missing list says nothing about position, so it gets no verdict here; classify_feature
        // turns such a feature down as unsupported.
        return std::string();
    }
    for (const cv::FileNode& rect : rects) {
        if (!rect.isSeq() || rect.size() != 5) {
            continue;
        }
        // The numbers come from the file: any int, so the far edges are summed in 64 bits.
        const std::int64_t x = int(rect[0]), y = int(rect[1]), w = int(rect[2]), h = int(rect[3]);
        // For a 20 x 20 window the span is 40. Both sizes come from the file, so they are added in
        // 64 bits too.
        const std::int64_t span = std::int64_t(cascade.window_width) + cascade.window_height;
        const bool inside = tilted
                                ? x >= 0 && y >= 0 && w > 0 && h > 0 && x <= span && y <= span && w <= span && h <= span
                                : rectangle_in_window(x, y, w, h, cascade.window_width, cascade.window_height);
        if (!inside) {
            return "feature " + std::to_string(index) + " has a rectangle (" + std::to_string(x) + ", " +
                   std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + ") outside the " +
                   std::to_string(cascade.window_width) + " x " + std::to_string(cascade.window_height) + " window";
        }
    }
    return std::string();
}

// Reduces a feature's weighted rectangles to distinct corners and matches them to a kind.
bool classify_feature(const cv::FileNode& feature, int index, const Cascade& cascade, FeatureCorners& out,
                      std::string& why)
{
    const std::string name = "feature " + std::to_string(index);
    const cv::FileNode tilted = feature["tilted"];
    if (!tilted.empty() && int(tilted) != 0) {
        why = name + " is tilted";
        return false;
    }
    const cv::FileNode rects = feature["rects"];
    if (!rects.isSeq() || rects.size() < 2 || rects.size() > 3) {
        why = name + " does not have two or three rectangles";
        return false;
    }
    std::map<std::pair<int, int>, int> coefficient; // (y, x) -> weight sum
    for (const cv::FileNode& rect : rects) {
        if (!rect.isSeq() || rect.size() != 5) {
            why = name + " has a rectangle without x, y, width, height and weight";
            return false;
        }
        // Inside the window (checked before, in 64 bits), so every edge fits in an int.
        const std::int64_t x = int(rect[0]), y = int(rect[1]), w = int(rect[2]), h = int(rect[3]);
        const double weight = double(rect[4]);
        const float weight_f = float(weight);
        // Has to come before the cast to int below, which is undefined for NaN or a huge value. 16
        // and -3 pass; 1.5 and 17 do not.
        if (!std::isfinite(weight_f) || weight_f != std::floor(weight_f) || std::fabs(weight_f) > max_weight) {
            why = name + " has a rectangle weight that is not a small whole number";
            return false;
        }
        if (!rectangle_in_window(x, y, w, h, cascade.window_width, cascade.window_height)) {
            why = name + " has a rectangle outside the window";
            return false;
        }
        const int k = int(weight_f);
        const int left = int(x), top = int(y), right = int(x + w), bottom = int(y + h);
        // A rectangle's sum is top-left plus bottom-right minus the other two corners, so its
        // weight enters with those signs, and corners shared by rectangles add up. Example: (0, 0,
        // 4, 2) with weight -1 and (0, 0, 2, 2) with weight 2 give 1, -2, 1 along the top and -1,
        // 2, -1 along the bottom, which is the two_rect set.
        coefficient[{top, left}] += k;
        coefficient[{top, right}] -= k;
        coefficient[{bottom, left}] -= k;
        coefficient[{bottom, right}] += k;
    }
    std::vector<std::pair<int, Corner>> used; // coefficient, corner; map order gives (y, x) order
    for (const auto& [at, k] : coefficient) {
        // Corners whose weights cancel do not affect the feature value. They must be dropped,
        // since the patterns are compared by the number of corners left.
        if (k != 0) {
            used.push_back({k, Corner{at.second, at.first}});
        }
    }
    for (const KindPattern& pattern : kind_patterns()) {
        if (pattern.coefficients.size() != used.size()) {
            continue;
        }
        // Each role takes the first unused corner with its coefficient. Taking the first is
        // enough, because roles with equal coefficients are interchangeable in the feature's
        // formula.
        std::vector<bool> taken(used.size(), false);
        bool matched = true;
        for (size_t role = 0; role < pattern.coefficients.size() && matched; ++role) {
            matched = false;
            for (size_t i = 0; i < used.size(); ++i) {
                if (!taken[i] && used[i].first == pattern.coefficients[role]) {
                    taken[i] = true;
                    // A pattern that fails part-way can leave entries behind; the pattern that
                    // does match overwrites all the roles it uses.
                    out.corners[role] = used[i].second;
                    matched = true;
                    break;
                }
            }
        }
        if (matched) {
            out.kind = pattern.kind;
            return true;
        }
    }
    why = name + " has a rectangle layout other than the two-, three- and four-part ones";
    return false;
}

// Exponent of the lowest set bit of a non-zero finite value.
int lowest_bit_exponent(double v)
{
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(v), &exponent); // v = mantissa * 2^exponent, mantissa in [0.5, 1)
    // A double has 53 significant bits, so scaling the mantissa by 2^53 loses nothing. Example:
    // 0.75 gives bits = 3 * 2^51 and e = -53; the loop shifts 51 times and returns -2, since 0.75
    // = 3 * 2^-2.
    auto bits = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
    int e = exponent - 53;
    // Ends only because v is not zero; the caller filters zeros out beforehand.
    while ((bits & 1) == 0) {
        bits >>= 1;
        ++e;
    }
    return e;
}

// Decides the stage's sum arithmetic; false when no exact one exists.
bool choose_stage_arithmetic(Stage& stage, int index, std::string& why)
{
    const std::string name = "stage " + std::to_string(index);
    // A start value above any exponent a double can have. If it is still there after the scan, all
    // values were zero and any unit will do.
    int e = 1 << 20;
    auto consider = [&e](double v) {
        if (v != 0) {
            e = std::min(e, lowest_bit_exponent(v));
        }
    };
    for (const Stump& s : stage.stumps) {
        consider(s.left);
        consider(s.right);
    }
    // The threshold takes part in choosing the unit because it is compared with the sum and has to
    // be a whole number of units as well.
    consider(stage.threshold);
    if (e == (1 << 20)) {
        e = 0;
    }
    // Leaves are non-negative, so the largest sum takes the larger leaf of every stump and every
    // partial sum lies between 0 and it.
    const double two53 = std::ldexp(1.0, 53);
    std::uint64_t total = 0;
    for (const Stump& s : stage.stumps) {
        // Dividing by the smallest unit gives a whole number. With leaves 0.75 and 0.5 and a
        // threshold of 0.625, e is -3, and the values become 6, 4 and 5 units.
        const double units = std::ldexp(double(std::max(s.left, s.right)), -e);
        // Tested before the cast, so the value fits in 64 bits. With the total also held below
        // 2^53 after each step, the addition cannot wrap.
        if (units >= two53) {
            why = name + " mixes leaf values too far apart for an exact sum";
            return false;
        }
        total += static_cast<std::uint64_t>(units);
        if (total >= (std::uint64_t(1) << 53)) {
            why = name + " has leaf sums too large for an exact double sum";
            return false;
        }
    }
    stage.unit_exponent = e;
    // Strictly below 0xFFFFFFFF, so that this largest value stays free as a threshold no sum can
    // reach.
    stage.fixed_point = total < 0xFFFFFFFFull;
    if (stage.fixed_point) {
        const double t = std::ldexp(double(stage.threshold), -e);
        // Thresholds outside the unsigned range are clamped without changing a comparison: at or
        // below zero becomes 0, which no sum is below, and too large becomes 0xFFFFFFFF, which is
        // above every possible sum.
        stage.threshold_units = t <= 0 ? 0u : t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(t);
    }
    return true;
}

LoadResult fail(std::string& message, const std::string& path, const std::string& what)
{
    message = path + ": " + what;
    return LoadResult::failed;
}

// Unlike fail, this leaves the path out of the message; Detector::load_text puts it in front
// itself.
LoadResult unsupported(std::string& message, const std::string& why)
{
    message = why;
    return LoadResult::unsupported;
}

// Declared ahead because load_cascade_text calls it before its definition in the second unnamed
// namespace block.
LoadResult read_cascade(const std::string& text, const std::string& path, Cascade& cascade, std::string& message);

} // namespace

LoadResult load_cascade(const std::string& path, Cascade& cascade, std::string& message)
{
    // Cleared before reading, so a failed load does not leave the stages of an earlier one behind.
    cascade = Cascade();
    std::string text;
    if (!read_regular_file(path, max_cascade_bytes, text, message)) {
        return LoadResult::failed;
    }
    return load_cascade_text(text, path, cascade, message);
}

LoadResult load_cascade_text(const std::string& text, const std::string& path, Cascade& cascade, std::string& message)
{
    // Repeated here because the detector calls this function directly, without going through
    // load_cascade.
    cascade = Cascade();
    if (text.empty()) {
        return fail(message, path, "is empty");
    }
    std::string malformed;
    if (!is_well_formed_xml(text, malformed)) {
        return fail(message, path, malformed);
    }
    // OpenCV's file nodes throw on a lookup that does not fit the node (a key asked of a
    // sequence, say): every part of the reading may throw, not only the parse.
    try {
        return read_cascade(text, path, cascade, message);
    } catch (const cv::Exception& e) {
        // The exception can come after some stages were already appended, so the partial result is
        // thrown away.
        cascade = Cascade();
        return fail(message, path, "is not a readable cascade file (" + e.msg + ")");
    }
}

namespace {

// What one step of the reading ends with: nothing when the next step may go on, else the
// result of the whole reading (its message set).
using Verdict = std::optional<LoadResult>;

// The cascade node of the file; the old file format is one OpenCV reads but this reader does not.
Verdict find_cascade_node(const cv::FileStorage& fs, const std::string& path, cv::FileNode& root, std::string& message)
{
    root = fs["cascade"];
    if (root.empty() || !root.isMap()) {
        cv::FileNode first = fs.getFirstTopLevelNode();
        if (!first.empty() && first.isMap() && !first["stages"].empty()) {
            return unsupported(message, "the cascade is in the old file format");
        }
        return fail(message, path, "has no cascade in it");
    }
    return std::nullopt;
}

// A boosted Haar cascade with a window size.
Verdict read_kind_and_window(const cv::FileNode& root, const std::string& path, Cascade& cascade, std::string& message)
{
    if (std::string(root["stageType"]) != "BOOST") {
        return unsupported(message, "the stage type is not BOOST");
    }
    if (std::string(root["featureType"]) != "HAAR") {
        return unsupported(message, "the feature type is not HAAR");
    }
    cascade.window_width = int(root["width"]);
    cascade.window_height = int(root["height"]);
    if (cascade.window_width <= 0 || cascade.window_height <= 0) {
        return fail(message, path, "has no window size");
    }
    return std::nullopt;
}

// Every rectangle inside the window: checked before anything may hand the cascade to OpenCV's
// detector, which does not check it.
Verdict check_rectangles_inside(const cv::FileNode& root, const std::string& path, const Cascade& cascade,
                                std::string& message)
{
    const cv::FileNode all_features = root["features"];
    if (!all_features.isSeq()) {
        return std::nullopt;
    }
    int index = 0;
    for (const cv::FileNode& feature : all_features) {
        const std::string outside = rectangles_outside(feature, index, cascade);
        if (!outside.empty()) {
            return fail(message, path, outside);
        }
        ++index;
    }
    return std::nullopt;
}

// What the exact evaluator assumes of the whole cascade, and that it has stages and features.
Verdict check_evaluator_limits(const cv::FileNode& root, const std::string& path, const Cascade& cascade,
                               std::string& message)
{
    // The variance threshold of the evaluator is derived for the 20 x 20 window.
    if (cascade.window_width != 20 || cascade.window_height != 20) {
        return unsupported(message, "the window is not 20 x 20");
    }
    const cv::FileNode params = root["featureParams"];
    if (!params.empty() && !params["maxCatCount"].empty() && int(params["maxCatCount"]) != 0) {
        return unsupported(message, "the cascade has categorical features");
    }
    const cv::FileNode features = root["features"];
    const cv::FileNode stages = root["stages"];
    if (!features.isSeq() || features.size() == 0 || !stages.isSeq() || stages.size() == 0) {
        return fail(message, path, "has no stages or no features");
    }
    return std::nullopt;
}

// Each feature's kind and corner offsets, in file order.
Verdict read_features(const cv::FileNode& features, const Cascade& cascade, std::vector<FeatureCorners>& corners,
                      std::string& message)
{
    corners.assign(features.size(), FeatureCorners());
    std::string why;
    int index = 0;
    for (const cv::FileNode& feature : features) {
        if (!classify_feature(feature, index, cascade, corners[size_t(index)], why)) {
            return unsupported(message, why);
        }
        ++index;
    }
    return std::nullopt;
}

// One weak classifier of stage `name`, which must be a single stump with non-negative leaves.
Verdict read_stump(const cv::FileNode& classifier, const std::string& name, const std::vector<FeatureCorners>& corners,
                   const std::string& path, Stump& s, std::string& message)
{
    const cv::FileNode nodes = classifier["internalNodes"];
    const cv::FileNode leaves = classifier["leafValues"];
    if (!nodes.isSeq() || !leaves.isSeq() || nodes.size() % 4 != 0 || nodes.size() == 0) {
        return fail(message, path, name + " has a weak classifier without nodes or leaves");
    }
    if (nodes.size() != 4 || leaves.size() != 2 || int(nodes[0]) != 0 || int(nodes[1]) != -1) {
        return unsupported(message, name + " has a weak classifier that is not a single stump");
    }
    const int feature = int(nodes[2]);
    if (feature < 0 || size_t(feature) >= corners.size()) {
        return fail(message, path, name + " refers to feature " + std::to_string(feature) + ", not in the file");
    }
    s.feature = feature;
    s.kind = corners[size_t(feature)].kind;
    std::copy(std::begin(corners[size_t(feature)].corners), std::end(corners[size_t(feature)].corners),
              std::begin(s.corners));
    s.threshold = float(double(nodes[3]));
    s.left = float(double(leaves[0]));
    s.right = float(double(leaves[1]));
    if (!std::isfinite(s.threshold) || !std::isfinite(s.left) || !std::isfinite(s.right)) {
        return fail(message, path, name + " has a value that is not a finite number");
    }
    if (s.left < 0 || s.right < 0) {
        return unsupported(message, name + " has a negative leaf value");
    }
    return std::nullopt;
}

// One stage: its threshold, its stumps grouped by feature kind, its exact sum arithmetic.
Verdict read_stage(const cv::FileNode& stage_node, int stage_index, const std::vector<FeatureCorners>& corners,
                   const std::string& path, Stage& stage, std::string& message)
{
    const std::string name = "stage " + std::to_string(stage_index);
    const cv::FileNode threshold = stage_node["stageThreshold"];
    const cv::FileNode weak = stage_node["weakClassifiers"];
    if (threshold.empty() || !weak.isSeq() || weak.size() == 0) {
        return fail(message, path, name + " has no threshold or no weak classifiers");
    }
    stage.threshold = float(double(threshold)) - 1e-5f;
    std::vector<Stump> by_kind[feature_kind_count];
    for (const cv::FileNode& classifier : weak) {
        Stump s;
        if (Verdict verdict = read_stump(classifier, name, corners, path, s, message)) {
            return verdict;
        }
        by_kind[int(s.kind)].push_back(s);
    }
    for (int k = 0; k < feature_kind_count; ++k) {
        stage.kind_count[k] = int(by_kind[k].size());
        stage.stumps.insert(stage.stumps.end(), by_kind[k].begin(), by_kind[k].end());
    }
    if (!std::isfinite(stage.threshold)) {
        return fail(message, path, name + " has a threshold that is not a finite number");
    }
    std::string why;
    if (!choose_stage_arithmetic(stage, stage_index, why)) {
        return unsupported(message, why);
    }
    return std::nullopt;
}

// The steps in the order their messages are promised: what the file is, whether it is safe to
// hand to OpenCV, whether the exact evaluator takes it, then its features and stages.
LoadResult read_cascade(const std::string& text, const std::string& path, Cascade& cascade, std::string& message)
{
    cv::FileStorage fs;
    if (!fs.open(text, cv::FileStorage::READ | cv::FileStorage::MEMORY)) {
        return fail(message, path, "cannot be opened as a cascade file");
    }
    cv::FileNode root;
    std::vector<FeatureCorners> corners;
    if (Verdict verdict = find_cascade_node(fs, path, root, message)) {
        return *verdict;
    }
    if (Verdict verdict = read_kind_and_window(root, path, cascade, message)) {
        return *verdict;
    }
    if (Verdict verdict = check_rectangles_inside(root, path, cascade, message)) {
        return *verdict;
    }
    if (Verdict verdict = check_evaluator_limits(root, path, cascade, message)) {
        return *verdict;
    }
    if (Verdict verdict = read_features(root["features"], cascade, corners, message)) {
        return *verdict;
    }
    int stage_index = 0;
    for (const cv::FileNode& stage_node : root["stages"]) {
        Stage stage;
        if (Verdict verdict = read_stage(stage_node, stage_index, corners, path, stage, message)) {
            return *verdict;
        }
        cascade.stages.push_back(std::move(stage));
        ++stage_index;
    }
    message.clear();
    return LoadResult::exact;
}

} // namespace

} // namespace haar

// Runs every model of the conformance set and compares with the reference output:
// max |out - expected| <= 1e-3 * max(1, max |expected|), with the exact value count and shape.
// The small models are committed; the large ones come from the full set and skip without it.
#include "nn/net.h"
#include "nn/ops/cpu_dispatch.h"
#include "nn_test_util.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Compares the network runtime with stored reference outputs for the models listed in a manifest.
// The manifest rows become test parameters when the tests are registered, and each test then finds
// its four files by model name, loads the net, runs it and checks shape and values within a
// tolerance. Three suites share these steps and vary one thing each: the number of threads, the
// instruction set, or several extractors working on one net at the same time.
const std::string manifest = "nn-conformance/manifest.tsv";

// One manifest row. A size stays 0 when its column is missing or empty, and the count checks in
// the tests then fail. The name is also the stem of the model's file names.
struct ModelCase
{
    std::string name;
    std::string input_blob;
    int input_w = 0, input_h = 0, input_c = 0;
    std::string output_blob;
    int output_w = 0, output_h = 0, output_c = 0;
};

// Test names and failure messages show the model's name, not the struct's bytes.
void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

// An empty field in the middle is kept, so later columns do not shift: a, tab, tab, b gives three
// fields. An empty field at the very end is dropped, which the lookup in load_manifest allows for.
std::vector<std::string> split_tabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t'))
        fields.push_back(field);
    return fields;
}

// The manifest's columns are found by their header names, so added columns do not matter.
std::vector<ModelCase> load_manifest()
{
    std::vector<ModelCase> cases;
    const test_data::Found found = test_data::find(manifest);
    std::ifstream in(found.path);
    std::string line;
    // A manifest that is missing or empty gives no cases, so the suites below would run nothing;
    // ListsModels is there to notice that.
    if (!std::getline(in, line))
        return cases;
    std::map<std::string, size_t> column;
    std::vector<std::string> header = split_tabs(line);
    for (size_t i = 0; i < header.size(); i++)
        column[header[i]] = i;
    while (std::getline(in, line)) {
        // With Windows line ends the last column would otherwise keep a carriage return. It goes
        // before the test for an empty line, so that a line holding nothing else is skipped too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> f = split_tabs(line);
        // Gives an empty string for an unknown column or a row that is too short, and atoi turns
        // that into 0.
        auto get = [&](const char* key) { return column.count(key) && column[key] < f.size() ? f[column[key]] : ""; };
        ModelCase c;
        c.name = get("name");
        c.input_blob = get("input_blob");
        c.input_w = std::atoi(get("input_w").c_str());
        c.input_h = std::atoi(get("input_h").c_str());
        c.input_c = std::atoi(get("input_c").c_str());
        c.output_blob = get("output_blob");
        c.output_w = std::atoi(get("output_w").c_str());
        c.output_h = std::atoi(get("output_h").c_str());
        c.output_c = std::atoi(get("output_c").c_str());
        cases.push_back(c);
    }
    return cases;
}

std::vector<float> read_floats(const std::string& path)
{
    const std::string bytes = test_support::read_file(path).value_or("");
    // The division drops an incomplete value at the end: 10 bytes give 2 floats, and 8 bytes are
    // copied. An unreadable file gives no values, which the callers catch by comparing counts.
    std::vector<float> values(bytes.size() / sizeof(float));
    // The bytes are copied into float storage because the string's buffer need not be aligned for
    // floats and may not be read as such.
    std::copy(bytes.begin(), bytes.begin() + values.size() * sizeof(float), reinterpret_cast<char*>(values.data()));
    return values;
}

struct RunResult
{
    nn::Status status;
    nn::Mat out;
};

// Each call makes its own extractor and the net is const, so calls may overlap on one net. It
// returns the status and asserts nothing, which lets worker threads use it and leaves the judging
// to the main thread.
RunResult run_model(const nn::Net& net, const ModelCase& c, const nn::Mat& input, int threads)
{
    RunResult r;
    nn::Extractor ex = net.create_extractor();
    ex.set_num_threads(threads);
    r.status = ex.input(c.input_blob, input);
    if (r.status)
        r.status = ex.extract(c.output_blob, r.out);
    return r;
}

// Checks shape, count and values; returns the worst difference relative to the bound.
void expect_matches(const ModelCase& c, const nn::Mat& out, const std::vector<float>& expected)
{
    ASSERT_EQ(size_t(c.output_w) * c.output_h * c.output_c, expected.size()) << "expected file size";
    // This has to be a fatal check, since the loop below indexes both vectors by the size of one.
    ASSERT_EQ(out.total(), expected.size()) << "value count";
    EXPECT_EQ(out.w, c.output_w);
    // The manifest has no column for depth, so a four-dimensional output is listed with depth
    // folded into height: h 3 and d 4 count as 12.
    EXPECT_EQ(out.h * out.d, c.output_h);
    EXPECT_EQ(out.c, c.output_c);
    std::vector<float> got(out.total());
    out.copy_to_dense(got.data());
    double max_expected = 0;
    for (float v : expected)
        max_expected = std::max(max_expected, double(std::fabs(v)));
    // The tolerance is absolute for small outputs and relative for large ones: a largest value of
    // 0.2 allows 0.001, one of 50 allows 0.05.
    const double bound = 1e-3 * std::max(1.0, max_expected);
    double worst = 0;
    size_t worst_index = 0;
    for (size_t i = 0; i < got.size(); i++) {
        double diff = std::fabs(double(got[i]) - expected[i]);
        // The comparison is negated because it is false for NaN. The NaN is stored as infinity,
        // since a stored NaN would be replaced by the next ordinary difference and the fault would
        // be lost.
        if (!(diff <= worst)) { // NaN counts as the worst
            worst = std::isnan(diff) ? INFINITY : diff;
            worst_index = i;
        }
    }
    EXPECT_LE(worst, bound) << "at index " << worst_index << ": got " << got[worst_index] << ", expected "
                            << expected[worst_index];
}

class Conformance : public ::testing::TestWithParam<std::tuple<ModelCase, int>>
{
};

TEST_P(Conformance, MatchesReferenceOutput)
{
    const ModelCase& c = std::get<0>(GetParam());
    const int threads = std::get<1>(GetParam());
    const std::string stem = "nn-conformance/" + c.name;
    TARNOVEL_GTEST_DATA(param, stem + ".param");
    TARNOVEL_GTEST_DATA(bin, stem + ".bin");
    TARNOVEL_GTEST_DATA(input_file, stem + ".input.bin");
    TARNOVEL_GTEST_DATA(expected_file, stem + ".expected.bin");
    nn::Net net;
    const nn::Status loaded = nn_test::load_net_files(net, param, bin);
    ASSERT_TRUE(loaded) << loaded.message();

    std::vector<float> input = read_floats(input_file);
    // The copy below takes a bare pointer without a length, so a short file must be stopped here
    // or it would read past the end.
    ASSERT_EQ(input.size(), size_t(c.input_w) * c.input_h * c.input_c);
    nn::Mat in(c.input_w, c.input_h, c.input_c);
    in.copy_from_dense(input.data());
    const std::vector<float> expected = read_floats(expected_file);

    RunResult r = run_model(net, c, in, threads);
    ASSERT_TRUE(r.status) << r.status.message();
    expect_matches(c, r.out, expected);

    // The caller's input is never written to.
    std::vector<float> after(in.total());
    in.copy_to_dense(after.data());
    EXPECT_TRUE(after == input) << "the input tensor was modified";
}

// Every instruction set the loops are compiled for gives the reference output, not only the
// widest one this processor picks; sets the processor lacks are skipped.
// The case as its test name says it: the model and the instruction set.
void PrintTo(const std::tuple<ModelCase, nn::ops::Isa>& c, std::ostream* os)
{
    *os << std::get<0>(c).name << " " << nn::ops::isa_name(std::get<1>(c));
}

class ConformanceIsa : public ::testing::TestWithParam<std::tuple<ModelCase, nn::ops::Isa>>
{
protected:
    // The forced set holds beyond a single test, so it is cleared here, which GoogleTest also does
    // after a skip or a fatal failure.
    void TearDown() override { nn::ops::clear_forced_isa(); }
};

TEST_P(ConformanceIsa, MatchesReferenceOutput)
{
    const ModelCase& c = std::get<0>(GetParam());
    const nn::ops::Isa isa = std::get<1>(GetParam());
    const std::string stem = "nn-conformance/" + c.name;
    TARNOVEL_GTEST_DATA(param, stem + ".param");
    TARNOVEL_GTEST_DATA(bin, stem + ".bin");
    TARNOVEL_GTEST_DATA(input_file, stem + ".input.bin");
    TARNOVEL_GTEST_DATA(expected_file, stem + ".expected.bin");
    // Forced before the net is loaded, so loading and running both take place under the chosen
    // set.
    if (!nn::ops::force_isa(isa))
        GTEST_SKIP() << "this processor cannot run the " << nn::ops::isa_name(isa) << " loops";
    nn::Net net;
    const nn::Status loaded = nn_test::load_net_files(net, param, bin);
    ASSERT_TRUE(loaded) << loaded.message();
    std::vector<float> input = read_floats(input_file);
    ASSERT_EQ(input.size(), size_t(c.input_w) * c.input_h * c.input_c);
    nn::Mat in(c.input_w, c.input_h, c.input_c);
    in.copy_from_dense(input.data());
    const std::vector<float> expected = read_floats(expected_file);

    // Both runs use the same net, so the second also shows whether the first left anything behind
    // in it.
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        RunResult r = run_model(net, c, in, threads);
        ASSERT_TRUE(r.status) << r.status.message();
        expect_matches(c, r.out, expected);
    }
}

// Several extractors on one net at the same time, from different threads.
class ConformanceConcurrent : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P(ConformanceConcurrent, ExtractorsShareOneNet)
{
    const ModelCase& c = GetParam();
    const std::string stem = "nn-conformance/" + c.name;
    TARNOVEL_GTEST_DATA(param, stem + ".param");
    TARNOVEL_GTEST_DATA(bin, stem + ".bin");
    TARNOVEL_GTEST_DATA(input_file, stem + ".input.bin");
    TARNOVEL_GTEST_DATA(expected_file, stem + ".expected.bin");
    nn::Net net;
    const nn::Status loaded = nn_test::load_net_files(net, param, bin);
    ASSERT_TRUE(loaded) << loaded.message();
    std::vector<float> input = read_floats(input_file);
    ASSERT_EQ(input.size(), size_t(c.input_w) * c.input_h * c.input_c);
    nn::Mat in(c.input_w, c.input_h, c.input_c);
    in.copy_from_dense(input.data());
    const std::vector<float> expected = read_floats(expected_file);

    constexpr int workers = 4;
    // Sized before the threads start. Each worker writes only its own element, so no lock is
    // needed as long as the vector is not resized.
    std::vector<RunResult> runs(workers);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the workers, which are joined below.
    for (int i = 0; i < workers; i++)
        threads.emplace_back([&, i] { runs[size_t(i)] = run_model(net, c, in, 1); });
    for (std::thread& t : threads)
        t.join();
    // Results are judged after all joins: a fatal check that returned earlier would destroy
    // running threads, and that ends the program.
    for (const RunResult& r : runs) {
        ASSERT_TRUE(r.status) << r.status.message();
        expect_matches(c, r.out, expected);
    }
}

// GoogleTest accepts only letters, digits and underscores in names, so a-b.c becomes a_b_c. Models
// whose names differ just in such characters would collide.
std::string case_name(const ModelCase& c)
{
    std::string n = c.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}

// Each model runs with one thread and with four, and the suffix keeps the two names apart, as in
// zoo_legacy_threads4.
INSTANTIATE_TEST_SUITE_P(Manifest, Conformance,
                         ::testing::Combine(::testing::ValuesIn(load_manifest()), ::testing::Values(1, 4)),
                         [](const ::testing::TestParamInfo<Conformance::ParamType>& param_info) {
                             return case_name(std::get<0>(param_info.param)) + "_threads" +
                                    std::to_string(std::get<1>(param_info.param));
                         });

// All three sets are listed on every machine; whether the processor has one is decided inside the
// test.
INSTANTIATE_TEST_SUITE_P(Manifest, ConformanceIsa,
                         ::testing::Combine(::testing::ValuesIn(load_manifest()),
                                            ::testing::Values(nn::ops::Isa::plain, nn::ops::Isa::avx2,
                                                              nn::ops::Isa::avx512)),
                         [](const ::testing::TestParamInfo<ConformanceIsa::ParamType>& param_info) {
                             return case_name(std::get<0>(param_info.param)) + "_" +
                                    nn::ops::isa_name(std::get<1>(param_info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Manifest, ConformanceConcurrent, ::testing::ValuesIn(load_manifest()),
                         [](const ::testing::TestParamInfo<ModelCase>& param_info) {
                             return case_name(param_info.param);
                         });

TEST(ConformanceManifest, ListsModels)
{
    TARNOVEL_GTEST_DATA(path, manifest);
    EXPECT_FALSE(load_manifest().empty()) << "no models in " << path;
}

} // namespace

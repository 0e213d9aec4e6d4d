// Runs the built tarnovel-model on a conformance model: info, run (output compared with the
// reference), bench, help, and refusals with their exit status.
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/special_files.h"
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each test starts the command-line program as a separate process and judges it from its exit
// status, its two output streams and, for the run command, the tensor file it writes. ModelTool
// gives a test its own scratch folder and the path of the fixture models, and its run() turns one
// process run into a Result. HostileInput reuses that folder but goes through timeout instead of
// run(), with arguments that a table of functions builds once the folder exists.
const std::string tool = std::string(TARNOVEL_BINARY_DIR) + "/tarnovel-model";

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

using Args = std::vector<std::string>;

// Args is an alias of a std type, so argument-dependent lookup does not search this namespace; the
// calls find this operator because they stand in the same namespace. The left operand is a copy,
// which lets chains such as Args{"run"} + relu_model(d) + Args{...} grow in order.
Args operator+(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ModelTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and the folder's
        // real name is known only after the call.
        std::string pattern = ::testing::TempDir() + "tarnovel-model-test-XXXXXX";
        // A failure returns from SetUp with dir still empty. GoogleTest then skips the test body
        // but still calls TearDown.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // zoo_conv is a committed fixture, so this is found in every clone.
        TARNOVEL_GTEST_DATA(param, "nn-conformance/zoo_conv.param");
        // Cuts the file name off by its length, so ".../nn-conformance/zoo_conv.param" leaves
        // ".../nn-conformance/" and tests can append a bare file name.
        models = param.substr(0, param.size() - std::string("zoo_conv.param").size());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Leaves the exit status unjudged, because the refusal tests expect a failing one.
    static Result run(const Args& args, const test_support::ProgramOptions& options = {})
    {
        const test_support::ProgramRun run = test_support::run_program(tool, args, options);
        return Result{run.exit_code, run.out, run.err};
    }

    std::string dir;
    std::string models; // the folder holding zoo_conv, with a trailing '/'
};

std::vector<float> floats_of(const std::string& bytes)
{
    // Whole floats only: 10 bytes give 2 values, and the copy below stops after 8 bytes to stay
    // inside the vector. Copying through char* avoids reading the string's buffer as floats, which
    // alignment and aliasing rules forbid.
    std::vector<float> v(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.begin() + v.size() * 4, reinterpret_cast<char*>(v.data()));
    return v;
}

TEST_F(ModelTool, InfoDescribesAGoodModel)
{
    // The checks look for fragments, so the wording and layout around them can change without
    // breaking the test.
    Result r = run({"info", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Convolution"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("inputs: in0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("outputs: out0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("float32"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("supported: yes"), std::string::npos) << r.out;
}

TEST_F(ModelTool, RunWritesTheReferenceOutput)
{
    const std::string out = dir + "/out.bin";
    Result r = run({"run", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin", "--input",
                    models + "zoo_conv.input.bin", "--shape", "33,40,3", "--output", out, "--threads", "2"});
    // Fatal, because everything below depends on the output file of a successful run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 5 4\n");
    std::vector<float> got = floats_of(test_support::read_file(out).value_or(""));
    std::vector<float> expected = floats_of(test_support::read_file(models + "zoo_conv.expected.bin").value_or(""));
    // The loop below indexes both vectors by the length of got, so the lengths must agree first.
    ASSERT_EQ(got.size(), expected.size());
    // The tolerance is one absolute bound for the whole tensor, taken from its largest magnitude
    // but never from less than 1: a peak of 20 allows 0.02 on every element, a peak of 0.3 allows
    // 0.001.
    float scale = 1.f;
    for (float v : expected)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_NEAR(got[i], expected[i], 1e-3f * scale) << "index " << i;
}

TEST_F(ModelTool, BenchPrintsOneLine)
{
    Result r = run({"bench", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin", "--shape",
                    "33,40,3", "--runs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
    // times differ from run to run, so only the keys are checked.
    EXPECT_EQ(r.out.rfind("load_ms=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" min_ms="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" median_ms="), std::string::npos) << r.out;
}

// zoo_conv is one Input and seven Convolution layers: the per-layer lines name the convolutions
// with all of the time, and the summary line stays first.
TEST_F(ModelTool, BenchPerLayerNamesEachType)
{
    Result r = run({"bench", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin", "--shape",
                    "33,40,3", "--runs", "2", "--per-layer"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("load_ms=", 0), 0u) << r.out;
    // The leading newline pins the text to the start of a line after the first one.
    EXPECT_NE(r.out.find("\ntype=Convolution layers=7 min_ms="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("share=100.0%"), std::string::npos) << r.out;
}

// TARNOVEL_NN_ISA picks the loops' instruction set for the whole process; a name the program
// does not know is reported and ignored. (plain runs on every x86-64 processor.)
TEST_F(ModelTool, BenchFollowsTheInstructionSetVariable)
{
    struct Case
    {
        const char* value;
        const char* line_part; // expected in stdout
        const char* warning;   // expected in stderr, or nullptr for none
    };
    // For the unknown name only " isa=" is expected, since the set used instead depends on the
    // processor.
    for (const Case& c : {Case{"plain", " isa=plain", nullptr},
                          Case{"sse9", " isa=", "TARNOVEL_NN_ISA=sse9 is not plain, avx2 or avx512; ignored"}}) {
        SCOPED_TRACE(c.value);
        test_support::ProgramOptions options;
        options.environment = {{"TARNOVEL_NN_ISA", c.value}};
        Result r = run({"bench", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin", "--shape",
                        "33,40,3", "--runs", "1"},
                       options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line_part), std::string::npos) << r.out;
        // A known name must leave stderr completely empty, not merely free of this warning.
        if (c.warning)
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

TEST_F(ModelTool, HelpOnEveryCommand)
{
    // Help has to succeed without the options a command otherwise insists on, such as the files
    // that info and run need.
    for (const Args& command :
         {Args{"--help"}, Args{"info", "--help"}, Args{"run", "--help"}, Args{"bench", "--help"}}) {
        Result r = run(command);
        EXPECT_EQ(r.status, 0) << command.front();
        EXPECT_NE(r.out.find("Usage: tarnovel-model"), std::string::npos) << command.front();
    }
}

TEST_F(ModelTool, RefusalsGoToStderrWithAFailingStatus)
{
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool reads it. The four added characters are the 4 bytes in the
        // expected message.
        std::ofstream(dir + "/long.bin", std::ios::binary)
            << test_support::read_file(models + "zoo_conv.bin").value_or("") << "xxxx";
        Result r = run({"info", "--param", models + "zoo_conv.param", "--bin", dir + "/long.bin"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("4 bytes longer than the structure needs"), std::string::npos) << r.err;
    }
    {
        // The structure is well formed apart from the layer type Warp, so the refusal has to come
        // from the type check.
        std::ofstream(dir + "/odd.param") << "7767517\n2 2\nInput in 0 1 in0\nWarp w 1 1 in0 out0\n";
        Result r = run({"info", "--param", dir + "/odd.param", "--bin", models + "zoo_conv.bin"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("unsupported layer types: Warp"), std::string::npos) << r.err;
    }
    {
        // The run test feeds this same file as 33x40x3, which is 3960 floats. Four channels ask
        // for 5280, so the size check must refuse it.
        Result r = run({"run", "--param", models + "zoo_conv.param", "--bin", models + "zoo_conv.bin", "--input",
                        models + "zoo_conv.input.bin", "--shape", "33,40,4"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("does not hold exactly"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    {
        Result r = run({"run", "--param", models + "zoo_conv.param"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("is required"), std::string::npos) << r.err;
    }
    {
        // The shape has two numbers instead of three, and the complaint must be about that even
        // though x and y are not real model files.
        Result r = run({"bench", "--param", "x", "--bin", "y", "--shape", "1,2"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("--shape needs W,H,C"), std::string::npos) << r.err;
    }
    {
        Result r = run({"frobnicate"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("unknown command"), std::string::npos) << r.err;
    }
}

// What tarnovel-model is handed instead of a model or an input file, and shapes it must check
// against the input file before allocating: each ends at once (the run is given 20 s, a hang ends
// as status 124) with a failing status and a line saying what is wrong.
struct Hostile
{
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A function rather than ready arguments, because the table is built before any test has its
    // scratch folder. Lambdas without captures convert to this pointer.
    Args (*arguments)(const test_support::SpecialFiles& files, const std::string& dir);
    const char* words;
};

// GoogleTest finds this through the namespace of Hostile. Without it a failure would show the
// struct as raw bytes.
void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

// A model that runs on any input: one ReLU, no weights.
Args relu_model(const std::string& dir, const std::string& bin = "")
{
    std::ofstream(dir + "/relu.param") << "7767517\n2 2\nInput in 0 1 in0\nReLU r 1 1 in0 out0\n";
    // Opening the stream is enough to create the empty file; nothing is written to it.
    const std::ofstream no_weights(dir + "/relu.bin", std::ios::binary);
    return {"--param", dir + "/relu.param", "--bin", bin.empty() ? dir + "/relu.bin" : bin};
}

// 16 bytes are 4 floats, exactly a 2x2x1 input, so in the cases with that shape the input is not
// what gets refused.
std::string sixteen_bytes(const std::string& dir)
{
    std::ofstream(dir + "/16.bin", std::ios::binary) << std::string(16, '\0');
    return dir + "/16.bin";
}

const Hostile hostile_cases[] = {
    {"input_fifo",
     [](const test_support::SpecialFiles& f, const std::string& d) {
         return Args{"run"} + relu_model(d) + Args{"--shape", "2,2,1", "--input", f.fifo()};
     },
     "is not a regular file (a FIFO)"},
    {"input_dev_zero",
     [](const test_support::SpecialFiles&, const std::string& d) {
         return Args{"run"} + relu_model(d) + Args{"--shape", "2,2,1", "--input", "/dev/zero"};
     },
     "is not a regular file (a character device)"},
    {"input_folder",
     [](const test_support::SpecialFiles& f, const std::string& d) {
         return Args{"run"} + relu_model(d) + Args{"--shape", "2,2,1", "--input", f.folder()};
     },
     "is a folder, not a file"},
    {"param_fifo",
     [](const test_support::SpecialFiles& f, const std::string& d) {
         // relu_model is not called here, so relu.bin does not exist in the scratch folder; the
         // param file must be the one complained about.
         return Args{"info", "--param", f.fifo(), "--bin", d + "/relu.bin"};
     },
     "is not a regular file (a FIFO)"},
    {"param_folder",
     [](const test_support::SpecialFiles& f, const std::string& d) {
         return Args{"run",     "--param", f.folder(), "--bin",         d + "/relu.bin",
                     "--shape", "2,2,1",   "--input",  sixteen_bytes(d)};
     },
     "is a folder, not a file"},
    {"bin_fifo",
     [](const test_support::SpecialFiles& f, const std::string& d) {
         return Args{"run"} + relu_model(d, f.fifo()) + Args{"--shape", "2,2,1", "--input", sixteen_bytes(d)};
     },
     "is not a regular file (a FIFO)"},
    {"bin_dev_zero",
     [](const test_support::SpecialFiles&, const std::string& d) { return Args{"info"} + relu_model(d, "/dev/zero"); },
     "is not a regular file (a character device)"},
    // 100000 x 100000 x 3 floats would be 120 GB; 70000 x 70000 x 1 would be 19.6 GB.
    {"shape_past_the_tensor_limit",
     [](const test_support::SpecialFiles&, const std::string& d) {
         return Args{"run"} + relu_model(d) + Args{"--shape", "100000,100000,3", "--input", sixteen_bytes(d)};
     },
     "shape 100000x100000x3 is larger than a tensor may be"},
    {"shape_of_19_gigabytes",
     [](const test_support::SpecialFiles&, const std::string& d) {
         // 70000 x 70000 is 4900000000, which would wrap to 605032704 in 32 bits, so the product
         // needs a wider type to be refused correctly.
         return Args{"run"} + relu_model(d) + Args{"--shape", "70000,70000,1", "--input", sixteen_bytes(d)};
     },
     "shape 70000x70000x1 is larger than a tensor may be"},
    {"shape_bigger_than_the_file",
     [](const test_support::SpecialFiles&, const std::string& d) {
         // This shape is within the tensor limit, so it reaches the comparison with the file's
         // size: 1000000 floats need 4000000 bytes.
         return Args{"run"} + relu_model(d) + Args{"--shape", "1000,1000,1", "--input", sixteen_bytes(d)};
     },
     "does not hold exactly 1000000 float32 values (1000x1000x1): it has 16 bytes, 4000000 expected"},
};

// ModelTool already derives from Test, so only the parameter interface is mixed in; TestWithParam
// would bring a second Test base.
class HostileInput : public ModelTool, public ::testing::WithParamInterface<Hostile>
{
};

TEST_P(HostileInput, EndsAtOnceWithALine)
{
    const test_support::SpecialFiles files;
    ASSERT_TRUE(files.ready()) << "cannot make a FIFO and a socket in /tmp";
    // timeout(1) ends a tool that blocks, so a failure cannot hang the suite.
    const Args arguments = GetParam().arguments(files, dir);
    // timeout returns 124 when the 20 seconds run out and otherwise passes on the tool's own
    // status.
    const test_support::ProgramRun run = test_support::run_program("timeout", Args{"20", tool} + arguments);
    const Result r{run.exit_code, run.out, run.err};
    // Needs its own check, since 124 is nonzero and a hang would satisfy the next line.
    EXPECT_NE(r.status, 124) << "tarnovel-model " << GetParam().name << " did not end";
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(GetParam().words), std::string::npos) << r.err;
    // This is 2^63 - 1, the largest signed 64-bit value; it must not show up in the message as if
    // it were a real size.
    EXPECT_EQ(r.err.find("9223372036854775807"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, ::testing::ValuesIn(hostile_cases),
                         [](const ::testing::TestParamInfo<Hostile>& param_info) {
                             return std::string(param_info.param.name);
                         });

} // namespace

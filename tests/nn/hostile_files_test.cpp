// Model files that are not regular files, and models whose runs need more memory than allowed:
// each is refused at once with a line that says what is wrong, never a hang or a huge allocation.
#include "nn/data_reader.h"
#include "nn/net.h"

#include "nn_test_util.h"
#include "tests/support/special_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using test_support::SpecialFiles;

// Hands the net special files and oversized shapes and checks that each ends in a failed Status
// with an exact message. One table of special files drives both parameterised tests: the first
// gives the path to load_param, the second loads a good structure and then gives the path to
// load_model. The fixture owns the files and limits the time a load may take. The MemoryPlan tests
// build nets with loaded() and set the cap either on the net through plan_memory or on a single
// extractor.
struct SpecialCase
{
    // Also the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // A function rather than a string, because the table is built before any fixture has made its
    // files.
    std::string (*path)(const SpecialFiles&);
    const char* words; // part of the error
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the raw
// bytes of the struct.
void PrintTo(const SpecialCase& c, std::ostream* os)
{
    *os << c.name;
}

const SpecialCase special_cases[] = {
    {"fifo", [](const SpecialFiles& f) { return f.fifo(); }, "it is not a regular file (a FIFO)"},
    {"socket", [](const SpecialFiles& f) { return f.socket(); }, "it is not a regular file (a socket)"},
    {"dev_zero", [](const SpecialFiles&) { return SpecialFiles::dev_zero(); },
     "it is not a regular file (a character device)"},
    {"folder", [](const SpecialFiles& f) { return f.folder(); }, "it is a folder, not a file"},
};

class SpecialModelFile : public ::testing::TestWithParam<SpecialCase>
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on files that were
    // not made.
    void SetUp() override { ASSERT_TRUE(files.ready()) << "cannot make a FIFO and a socket in /tmp"; }
    SpecialFiles files;
};

TEST_P(SpecialModelFile, AsStructureIsRefusedAtOnce)
{
    const std::string path = GetParam().path(files);
    nn::Status s;
    ASSERT_TRUE(files.finishes_within([&] {
        nn::Net net;
        s = net.load_param(path);
    })) << "load_param blocked on "
        << path;
    ASSERT_FALSE(s);
    // Prefix, path and reason are matched as one run of text, so a message naming the wrong file
    // or the wrong kind fails.
    EXPECT_NE(s.message().find("cannot open structure file " + path + ": " + GetParam().words), std::string::npos)
        << s.message();
    EXPECT_EQ(s.message().find("9223372036854775807"), std::string::npos) << s.message();
}

TEST_P(SpecialModelFile, AsWeightsIsRefusedAtOnce)
{
    const std::string path = GetParam().path(files);
    nn::Status s;
    ASSERT_TRUE(files.finishes_within([&] {
        nn::Net net;
        // An assertion inside the lambda returns only from the lambda: load_model is then skipped,
        // the failure is recorded and the test goes on below.
        ASSERT_TRUE(nn_test::load_structure(net, "7767517\n2 2\nInput in 0 1 in0\nReLU r 1 1 in0 out0\n"));
        s = net.load_model(path);
    })) << "load_model blocked on "
        << path;
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("cannot open weights file " + path + ": " + GetParam().words), std::string::npos)
        << s.message();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialModelFile, ::testing::ValuesIn(special_cases),
                         [](const ::testing::TestParamInfo<SpecialCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Uses EXPECT because the fatal ASSERT macros need a function returning void; a failed load is
// recorded and the net is still returned.
nn::Net loaded(const std::string& structure)
{
    nn::Net net;
    EXPECT_TRUE(nn_test::load_structure(net, structure));
    nn::MemoryReader no_weights(nullptr, 0);
    EXPECT_TRUE(net.load_model(no_weights, "empty.bin"));
    return net;
}

const std::string header = "7767517\n2 2\nInput in 0 1 in0\n";
constexpr uint64_t mib = uint64_t(1) << 20;

TEST(MemoryPlan, SmallNetNeedsAboutItsInput)
{
    nn::Net net = loaded(header + "Pooling gap 1 1 in0 out0 0=1 4=1\n");
    const nn::Net::MemoryPlan plan = net.plan_memory("in0", 224, 224, 3, "out0", 1024 * mib);
    ASSERT_TRUE(plan.status) << plan.status.message();
    EXPECT_FALSE(plan.over_cap);
    // The input alone is 224 x 224 x 3 floats = 602112 bytes; the pooled values are a few bytes.
    EXPECT_GE(plan.bytes, 602112u);
    // The 64 KiB of slack gives an upper bound of 667648 bytes, so a plan that counted the input
    // twice (1204224) would fail.
    EXPECT_LT(plan.bytes, 602112u + 64 * 1024);
    // The plan leaves its size and its cap on the net, where later runs find them.
    EXPECT_EQ(net.working_bytes(), plan.bytes);
    EXPECT_EQ(net.memory_cap(), 1024 * mib);
}

TEST(MemoryPlan, InterpToSixteenThousandIsRefusedBeforeAllocating)
{
    // 16000 x 16000 x 3 floats = 3072000000 bytes, about 2930 MiB, for a 1024 MiB cap.
    nn::Net net = loaded(header + "Interp up 1 1 in0 out0 0=2 3=16000 4=16000\n");
    const nn::Net::MemoryPlan plan = net.plan_memory("in0", 224, 224, 3, "out0", 1024 * mib);
    ASSERT_FALSE(plan.status);
    EXPECT_TRUE(plan.over_cap);
    // 3072000000 is past a signed 32-bit integer, so this also catches a size that wrapped. The
    // request counts in full although it was refused.
    EXPECT_GE(plan.bytes, 3072000000u);
    EXPECT_LT(plan.bytes, 3072000000u + 2 * mib);
    EXPECT_NE(plan.status.message().find("layer up (Interp): needs more memory than the cap of 1024 MiB allows: it "
                                         "asked for 2930 MiB"),
              std::string::npos)
        << plan.status.message();
}

TEST(MemoryPlan, LaterRunsKeepToTheCap)
{
    // Planned on a small input, then given a larger one: the 2x upscale of 2000 x 2000 x 3 needs
    // 4000 x 4000 x 3 floats = 192000000 bytes (about 183 MiB), past a 64 MiB cap.
    nn::Net net = loaded(header + "Interp up 1 1 in0 out0 0=1 1=2.0 2=2.0\n");
    // The 8 x 8 x 3 input becomes 16 x 16 x 3 floats, 3072 bytes, so the plan passes and leaves
    // its 64 MiB cap on the net.
    const nn::Net::MemoryPlan plan = net.plan_memory("in0", 8, 8, 3, "out0", 64 * mib);
    ASSERT_TRUE(plan.status) << plan.status.message();
    nn::Extractor ex = net.create_extractor();
    // The input takes 48000000 bytes, about 46 MiB, which is under the cap by itself; the upscaled
    // output is what goes past it.
    nn::Mat big(2000, 2000, 3);
    ASSERT_FALSE(big.empty());
    big.fill(0.f);
    ASSERT_TRUE(ex.input("in0", big));
    nn::Mat out;
    const nn::Status s = ex.extract("out0", out);
    ASSERT_FALSE(s);
    // 192000000 bytes are 183.1 MiB and the message says 184, so the size is rounded up.
    EXPECT_NE(s.message().find("needs more memory than the cap of 64 MiB allows: it asked for 184 MiB"),
              std::string::npos)
        << s.message();
    EXPECT_TRUE(out.empty());
}

TEST(MemoryPlan, ExtractorCapAppliesWithoutAPlan)
{
    nn::Net net = loaded(header + "Interp up 1 1 in0 out0 0=1 3=1024 4=1024\n");
    nn::Extractor ex = net.create_extractor();
    ex.set_memory_cap(2 * mib); // 1024 x 1024 x 1 floats are 4 MiB
    ASSERT_TRUE(ex.input("in0", nn_test::make_mat(4, 4, 1)));
    nn::Mat out;
    const nn::Status s = ex.extract("out0", out);
    ASSERT_FALSE(s);
    EXPECT_NE(s.message().find("layer up (Interp): needs more memory than the cap of 2 MiB"), std::string::npos)
        << s.message();
    // Without the cap the same run works.
    nn::Extractor free_run = net.create_extractor();
    // Same net, new extractor: the cap set above belonged to the other extractor, and the refused
    // run left the net usable.
    ASSERT_TRUE(free_run.input("in0", nn_test::make_mat(4, 4, 1)));
    ASSERT_TRUE(free_run.extract("out0", out));
    EXPECT_EQ(out.w, 1024);
}

} // namespace

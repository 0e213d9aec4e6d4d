// Runs the built tarnovel-model on a conformance model: info, run (output compared with the
// reference), bench, help, and refusals with their exit status.
#include "tests/support/test_data.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::string tool = std::string(TARNOVEL_BINARY_DIR) + "/tarnovel-model";

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ModelTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "tarnovel-model-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // zoo_conv is a committed fixture, so this is found in every clone.
        TARNOVEL_GTEST_DATA(param, "nn-conformance/zoo_conv.param");
        models = param.substr(0, param.size() - std::string("zoo_conv.param").size());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    Result run(const std::string& args)
    {
        Result r;
        const std::string out = dir + "/stdout", err = dir + "/stderr";
        int raw = std::system(("'" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'").c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    std::string dir;
    std::string models; // the folder holding zoo_conv, with a trailing '/'
};

std::vector<float> floats_of(const std::string& bytes)
{
    std::vector<float> v(bytes.size() / 4);
    std::copy(bytes.begin(), bytes.begin() + v.size() * 4, reinterpret_cast<char*>(v.data()));
    return v;
}

TEST_F(ModelTool, InfoDescribesAGoodModel)
{
    Result r = run("info --param " + models + "zoo_conv.param --bin " + models + "zoo_conv.bin");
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
    Result r = run("run --param " + models + "zoo_conv.param --bin " + models + "zoo_conv.bin --input " + models +
                   "zoo_conv.input.bin --shape 33,40,3 --output " + out + " --threads 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 5 4\n");
    std::vector<float> got = floats_of(slurp(out));
    std::vector<float> expected = floats_of(slurp(models + "zoo_conv.expected.bin"));
    ASSERT_EQ(got.size(), expected.size());
    float scale = 1.f;
    for (float v : expected)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_NEAR(got[i], expected[i], 1e-3f * scale) << "index " << i;
}

TEST_F(ModelTool, BenchPrintsOneLine)
{
    Result r =
        run("bench --param " + models + "zoo_conv.param --bin " + models + "zoo_conv.bin --shape 33,40,3 --runs 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("load_ms=", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" min_ms="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" median_ms="), std::string::npos) << r.out;
}

TEST_F(ModelTool, HelpOnEveryCommand)
{
    for (const char* command : {"--help", "info --help", "run --help", "bench --help"}) {
        Result r = run(command);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("Usage: tarnovel-model"), std::string::npos) << command;
    }
}

TEST_F(ModelTool, RefusalsGoToStderrWithAFailingStatus)
{
    {
        std::ofstream(dir + "/long.bin", std::ios::binary) << slurp(models + "zoo_conv.bin") << "xxxx";
        Result r = run("info --param " + models + "zoo_conv.param --bin " + dir + "/long.bin");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("4 bytes longer than the structure needs"), std::string::npos) << r.err;
    }
    {
        std::ofstream(dir + "/odd.param") << "7767517\n2 2\nInput in 0 1 in0\nWarp w 1 1 in0 out0\n";
        Result r = run("info --param " + dir + "/odd.param --bin " + models + "zoo_conv.bin");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("unsupported layer types: Warp"), std::string::npos) << r.err;
    }
    {
        Result r = run("run --param " + models + "zoo_conv.param --bin " + models + "zoo_conv.bin --input " + models +
                       "zoo_conv.input.bin --shape 33,40,4");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("does not hold exactly"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    {
        Result r = run("run --param " + models + "zoo_conv.param");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("is required"), std::string::npos) << r.err;
    }
    {
        Result r = run("bench --param x --bin y --shape 1,2");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("--shape needs W,H,C"), std::string::npos) << r.err;
    }
    {
        Result r = run("frobnicate");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("unknown command"), std::string::npos) << r.err;
    }
}

} // namespace

// Loading and running nets built from the structural layers: binding, lazy evaluation,
// caching, copies, light mode, long chains and concurrent extractors.
#include "nn/net.h"

#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using nn_test::Bytes;
using nn_test::load_net;
using nn_test::make_mat;

// in0 -> Dropout x2 -> a -> Split -> (b, c); b -> Dropout x3 -> out0; c -> Dropout x5 -> out1
const char* branching = "7767517\n6 7\n"
                        "Input in 0 1 in0\n"
                        "Dropout d1 1 1 in0 a 0=2.0\n"
                        "Split s 1 2 a b c\n"
                        "Dropout d2 1 1 b out0 0=3.0\n"
                        "Dropout d3 1 1 c out1 0=5.0\n"
                        "Input other 0 1 in1\n";

// The param text feeds in0 through d1, Split and either d2 or d3. One extractor serves both
// outputs, so the second extraction can build on what the first left cached.
TEST(Net, RunsOnlyWhatTheBlobNeeds)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    EXPECT_EQ(net.input_names(), (std::vector<std::string>{"in0", "in1"}));
    // A blob that no layer reads counts as an output, so in1 appears here as well as among the
    // inputs.
    EXPECT_EQ(net.output_names(), (std::vector<std::string>{"out0", "out1", "in1"}));

    nn::Extractor ex = net.create_extractor();
    // No value is given for in1. Neither output depends on it, so both extractions must succeed
    // without it.
    ASSERT_TRUE(ex.input("in0", make_mat(3, 2, 2, 1.f)));
    nn::Mat out;
    nn::Status s = ex.extract("out0", out);
    ASSERT_TRUE(s) << s.message();
    ASSERT_EQ(out.total(), 12u);
    // Channel 1 starts after 3 * 2 = 6 values, so its element 2 is value number 8 counted from 0:
    // 1 + 8 = 9 going in, and 9 * 2 * 3 = 54 coming out.
    EXPECT_EQ(out.channel(1)[2], (1.f + 8.f) * 6.f);
    s = ex.extract("out1", out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(out.channel(0)[0], 10.f);
}

TEST(Net, ExtractGivesAnIndependentCopyAndLeavesTheInput)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    nn::Mat in = make_mat(4, 1, 1, 1.f);
    nn::Extractor ex = net.create_extractor();
    ASSERT_TRUE(ex.input("in0", in));
    nn::Mat out;
    ASSERT_TRUE(ex.extract("out0", out));
    // Writes into the returned tensor. If it shared storage with the extractor's cached out0, the
    // second extraction below would return 1000 instead of 1 * 2 * 3 = 6.
    out[0] = 1000.f;
    nn::Mat again;
    ASSERT_TRUE(ex.extract("out0", again));
    EXPECT_EQ(again[0], 6.f) << "the cached result is not the caller's copy";
    EXPECT_EQ(in[0], 1.f);
    nn::Extractor ex2 = net.create_extractor();
    ASSERT_TRUE(ex2.input("in0", in));
    nn::Mat passed;
    // No layer has to run for a blob that was given as input, which makes this the case where the
    // caller's own storage could most easily be handed back.
    ASSERT_TRUE(ex2.extract("in0", passed));
    passed[0] = 5.f;
    EXPECT_EQ(in[0], 1.f) << "extracting an input still copies";
}

TEST(Net, InputOfAnIntermediateBlobCutsTheGraph)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    nn::Extractor ex = net.create_extractor();
    // With b supplied, d2 can run without Split or d1. The input values are 1 and 2, so out[1] is
    // 2 * 3 = 6.
    ASSERT_TRUE(ex.input("b", make_mat(2, 1, 1, 1.f)));
    nn::Mat out;
    nn::Status s = ex.extract("out0", out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(out[1], 6.f);
    // Supplying b does not supply its sibling c. The path for c goes back through Split, a and d1
    // to in0, and the error has to name that blob.
    s = ex.extract("out1", out);
    ASSERT_FALSE(s) << "out1 needs in0, which was not given";
    EXPECT_NE(s.message().find("input blob 'in0' has no value"), std::string::npos) << s.message();
}

TEST(Net, LightModeReleasesConsumedBlobs)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    nn::Mat out;
    {
        nn::Extractor ex = net.create_extractor();
        ASSERT_TRUE(ex.input("in0", make_mat(2, 1, 1)));
        ASSERT_TRUE(ex.extract("out0", out));
        ASSERT_TRUE(ex.extract("out1", out));
        // Both outputs are computed by now, so Split has consumed a and its value is gone. The
        // request must fail with a message that names light mode, not return an empty tensor.
        nn::Status s = ex.extract("a", out);
        ASSERT_FALSE(s);
        EXPECT_NE(s.message().find("light mode"), std::string::npos) << s.message();
    }
    nn::Extractor ex = net.create_extractor();
    // Set before any input is given or layer run, so a is still held after Split has read it.
    ex.set_light_mode(false);
    ASSERT_TRUE(ex.input("in0", make_mat(2, 1, 1, 1.f)));
    ASSERT_TRUE(ex.extract("out0", out));
    nn::Status s = ex.extract("a", out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(out[0], 2.f);
}

TEST(Net, BlobUsedTwiceWithoutSplitStaysUntilItsLastReader)
{
    // Converters insert Split, hand-written files may not; the blob must survive its first reader.
    nn::Net net;
    // Noop passes y to p and z to q. Extracting p therefore needs both Dropouts, and x is read
    // twice within one extraction; releasing it after the first read would leave the other Dropout
    // without input.
    ASSERT_TRUE(load_net(net, "7767517\n4 5\nInput in 0 1 x\nDropout a 1 1 x y 0=2.0\nDropout b 1 1 x z "
                              "0=3.0\nNoop n 2 2 y z p q\n"));
    nn::Extractor ex = net.create_extractor();
    ASSERT_TRUE(ex.input("x", make_mat(1, 1, 1, 1.f)));
    nn::Mat p, q;
    ASSERT_TRUE(ex.extract("p", p));
    nn::Status s = ex.extract("q", q);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(p[0], 2.f);
    EXPECT_EQ(q[0], 3.f);
}

// x -> ReLU -> y -> Split -> (a, b); a -> Sigmoid -> p; b -> Swish -> q -> ReLU -> r
const char* activations = "7767517\n6 8\n"
                          "Input in 0 1 x\n"
                          "ReLU relu 1 1 x y\n"
                          "Split s 1 2 y a b\n"
                          "Sigmoid sig 1 1 a p\n"
                          "Swish swish 1 1 b q\n"
                          "ReLU relu2 1 1 q r\n";

// Element-wise layers may write over a tensor nothing else reads; the caller's input and a
// value another branch still needs must come out untouched, in light mode or not.
TEST(Net, ActivationsInPlaceLeaveSharedTensorsAlone)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, activations));
    for (const bool light : {true, false}) {
        SCOPED_TRACE(light ? "light mode" : "light mode off");
        // The 30 values run from -7 to 7.5 in steps of 0.5. Channel 0 ends at 0, so ReLU turns it
        // all to zeros, while channel 1 is positive and passes unchanged.
        const nn::Mat in = make_mat(5, 3, 2, -7.f, 0.5f);
        nn::Extractor ex = net.create_extractor();
        ex.set_light_mode(light);
        ASSERT_TRUE(ex.input("x", in));
        nn::Mat r, p;
        // r is taken first so that Swish runs while a is still unread. If Swish wrote over storage
        // shared with a, the Sigmoid result p, extracted afterwards, would be wrong.
        nn::Status s = ex.extract("r", r);
        ASSERT_TRUE(s) << s.message();
        s = ex.extract("p", p);
        ASSERT_TRUE(s) << s.message();
        for (int q = 0; q < 2; q++)
            for (int i = 0; i < 15; i++) {
                const float x = -7.f + 0.5f * float(q * 15 + i);
                ASSERT_EQ(in.channel(q)[i], x) << "the caller's input was overwritten";
                const float y = x < 0.f ? 0.f : x;
                EXPECT_NEAR(p.channel(q)[i], 1.f / (1.f + std::exp(-y)), 1e-6f) << q << " " << i;
                // The second ReLU needs no term here: y is at least 0, so Swish's result is too.
                EXPECT_NEAR(r.channel(q)[i], y / (1.f + std::exp(-y)), 1e-5f) << q << " " << i;
            }
    }
}

TEST(Net, LongChainsNeedNoDeepStack)
{
    // Must stay even: the factors 2 and 0.5 alternate and cancel in pairs. Both are powers of two,
    // so the result is exact and the last of the inputs 3, 4, 5, 6 comes back as 6.
    const int n = 10000;
    std::string param = "7767517\n" + std::to_string(n + 1) + " " + std::to_string(n + 1) + "\nInput in 0 1 b0\n";
    for (int i = 0; i < n; i++)
        param += "Dropout d" + std::to_string(i) + " 1 1 b" + std::to_string(i) + " b" + std::to_string(i + 1) +
                 (i % 2 ? " 0=0.5\n" : " 0=2.0\n");
    nn::Net net;
    nn::Status s = load_net(net, param);
    ASSERT_TRUE(s) << s.message();
    nn::Extractor ex = net.create_extractor();
    ASSERT_TRUE(ex.input("b0", make_mat(2, 2, 1, 3.f)));
    nn::Mat out;
    s = ex.extract("b" + std::to_string(n), out);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(out[3], 6.f);
}

TEST(Net, MemoryDataShapesAndStorage)
{
    // 2-D raw, 3-D raw (channel gaps), 4-D tagged half floats with an odd count.
    Bytes bin;
    for (int i = 0; i < 6; i++)
        bin.f32(float(i));
    for (int i = 0; i < 6; i++)
        bin.f32(float(10 + i));
    // The tag is followed by the half floats 1, 2 and 3. They take 6 bytes, and the final zero
    // pads them to 8, a multiple of 4.
    bin.u32(0x01306B47).u16(0x3C00).u16(0x4000).u16(0x4200).u16(0);
    nn::Net net;
    nn::Status s = load_net(net,
                            "7767517\n3 3\nMemoryData m2 0 1 a 0=3 1=2\nMemoryData m3 0 1 b 0=3 2=2\n"
                            "MemoryData m4 0 1 c 0=1 1=1 11=3 2=1 21=0\n",
                            bin.data);
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(net.float16_arrays(), 1);
    // The whole buffer must be consumed, padding included: 24 + 24 + 4 + 8 = 60 bytes.
    EXPECT_EQ(net.weight_bytes_read(), bin.data.size());
    nn::Extractor ex = net.create_extractor();
    nn::Mat a, b, c;
    ASSERT_TRUE(ex.extract("a", a));
    ASSERT_TRUE(ex.extract("b", b));
    ASSERT_TRUE(ex.extract("c", c));
    EXPECT_EQ(a.dims, 2);
    EXPECT_EQ(a.h, 2);
    EXPECT_EQ(a.row(1)[0], 3.f);
    EXPECT_EQ(b.dims, 3);
    EXPECT_EQ(b.c, 2);
    // The file holds the planes back to back even if memory leaves a gap between them: channel 1
    // begins at the fourth value, 13, so its element 2 is 15.
    EXPECT_EQ(b.channel(1)[2], 15.f);
    EXPECT_EQ(c.dims, 4);
    EXPECT_EQ(c.d, 3);
    EXPECT_EQ(c.channel(0)[2], 3.f);
}

TEST(Net, CastRoundsToTheNarrowType)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, "7767517\n4 4\nInput in 0 1 a\nCast c 1 1 a b 0=1 1=2\nCast d 1 1 b c 0=2 1=1\n"
                              "DeepCopy e 1 1 c d\n"));
    // Half floats just above 1 are about 0.00098 apart, so 1.0001 rounds to exactly 1. Had the
    // casts passed the value through, the float comparison below would fail.
    nn::Mat in = make_mat(1, 1, 1, 1.0001f);
    nn::Extractor ex = net.create_extractor();
    ASSERT_TRUE(ex.input("a", in));
    nn::Mat out;
    ASSERT_TRUE(ex.extract("d", out));
    EXPECT_EQ(out[0], 1.f);
}

TEST(Net, ExtractorsRunConcurrentlyOnOneNet)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    // Sized before the threads start and not resized while they run. Each thread writes its own
    // element, so no lock is needed.
    std::vector<float> results(8, 0.f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&net, &results, t] {
            for (int round = 0; round < 50; round++) {
                // The net is the shared object here; extractor, input and output belong to one
                // round of one thread.
                nn::Extractor ex = net.create_extractor();
                nn::Mat out;
                if (ex.input("in0", make_mat(16, 16, 4, float(t))) && ex.extract("out1", out))
                    results[size_t(t)] = out[0];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // Thread t's input starts at t, so its first output is t * 2 * 5. A value from another
    // thread's run would show as a different multiple of 10.
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(results[size_t(t)], float(t) * 10.f);
}

TEST(Net, NetCanBeMovedAfterLoading)
{
    nn::Net net;
    ASSERT_TRUE(load_net(net, branching));
    // Everything after this goes through moved. Finding in0 and out0 by name and getting 1 * 2 * 3
    // = 6 shows that the lookup, the layers and their parameters came along.
    nn::Net moved = std::move(net);
    nn::Extractor ex = moved.create_extractor();
    ASSERT_TRUE(ex.input("in0", make_mat(1, 1, 1, 1.f)));
    nn::Mat out;
    ASSERT_TRUE(ex.extract("out0", out));
    EXPECT_EQ(out[0], 6.f);
}

} // namespace

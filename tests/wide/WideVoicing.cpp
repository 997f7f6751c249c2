// What the Wide voicing does differently, through its LV2 boundary: its name,
// its port data (the classic's), where each route's first wet sample lands,
// a wet path without DC, a mono tail at width 0, and a time-invariant
// network at modDepth 0.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

constexpr double Rate = 48000.0;

template <typename Configure>
StereoOut render(Configure configure, const StereoIn& in, std::uint32_t cycle = 64) {
    LilvHost host(Rate);
    EXPECT_TRUE(host.ok());
    host.control("dry") = -60.0f;
    host.control("wet") = 0.0f;
    configure(host);
    host.activate();
    return host.process(in, cycle);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(WideVoicing, NamedAndDescribedLikeTheClassicVoicing) {
    const LilvPlugin* wide = LilvBundle::get().plugin();
    ASSERT_NE(wide, nullptr);
    LilvNode* name = lilv_plugin_get_name(wide);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(lilv_node_as_string(name), "Tessaron Wide");
    lilv_node_free(name);

    // The classic bundle, in a world of its own: every shared port the same
    // (the Wide voicing's own ports follow them, tests/wide/WideControls.cpp).
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, TESSARON_BUNDLE_DIR "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "https://tessaron.org/lv2/tessaron");
    const LilvPlugin* classic = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(classic, nullptr);
    const std::uint32_t n = lilv_plugin_get_num_ports(classic);
    ASSERT_EQ(n, TotalPortCount);
    ASSERT_GT(lilv_plugin_get_num_ports(wide), n);
    const std::uint32_t wn = lilv_plugin_get_num_ports(wide);
    std::vector<float> cmin(n), cmax(n), cdef(n), wmin(wn), wmax(wn), wdef(wn);
    lilv_plugin_get_port_ranges_float(classic, cmin.data(), cmax.data(), cdef.data());
    lilv_plugin_get_port_ranges_float(wide, wmin.data(), wmax.data(), wdef.data());
    for (std::uint32_t i = 0; i < n; ++i) {
        const LilvPort* c = lilv_plugin_get_port_by_index(classic, i);
        const LilvPort* w = lilv_plugin_get_port_by_index(wide, i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(classic, c)),
                     lilv_node_as_string(lilv_port_get_symbol(wide, w)))
            << "port " << i;
        for (auto [a, b] : {std::pair{cmin[i], wmin[i]}, std::pair{cmax[i], wmax[i]}, std::pair{cdef[i], wdef[i]}})
            EXPECT_TRUE(sameBits(a, b) || (std::isnan(a) && std::isnan(b))) << "port " << i;
    }
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

// Early taps read the summed diffuser stages from 14 samples (0.3 ms) on,
// one block behind the dry path: an impulse into the network (aux after
// the diffusers) is heard at sample 30. Through the diffusers at diffusion 0
// the first stage delays it by its delay (191 samples at diffuser size 1.3);
// predelays are exact in samples.
TEST(WideVoicing, OnsetsShowWhereEachRouteEnters) {
    constexpr std::size_t Frames = 8192;
    struct Route {
        const char* name;
        bool onAux;
        float auxInto;
        float predelayMs;
    };
    const Route routes[] = {{"left_pd0", false, 0, 0}, {"left_pd20", false, 0, 20}, {"aux1_pd100", true, 1, 100},
                            {"aux1_pd0", true, 1, 0},  {"aux2_pd0", true, 2, 0},    {"aux2_pd100", true, 2, 100}};
    std::map<std::string, std::size_t> onset;
    for (const Route& r : routes) {
        StereoIn in(Frames);
        (r.onAux ? in.aux : in.left)[0] = 1.0f;
        const StereoOut o = render(
            [&](LilvHost& h) {
                h.control("diffusion") = 0.0f;
                h.control("auxInto") = r.auxInto;
                h.control("predelay") = r.predelayMs;
            },
            in);
        onset[r.name] = std::min(firstAbove(o.left), firstAbove(o.right));
    }
    EXPECT_EQ(onset["aux2_pd0"], 30u);
    EXPECT_EQ(onset["aux2_pd100"], 30u);
    EXPECT_EQ(onset["aux1_pd0"], 30u + 191u);
    EXPECT_EQ(onset["aux1_pd100"], 30u + 191u);
    EXPECT_EQ(onset["left_pd0"], 30u + 191u);
    EXPECT_EQ(onset["left_pd20"], 30u + 191u + 960u);
}

// A constant input: the signed output rows and the DC blocker leave no DC in
// the wet output once the start has died away (the classic voicing passes
// it with a gain of several times).
TEST(WideVoicing, NoDcInTheWetOutput) {
    constexpr std::size_t Frames = 4 * 48000;
    StereoIn in(Frames);
    std::fill(in.left.begin(), in.left.end(), 0.5f);
    const StereoOut o = render([](LilvHost& h) { h.control("decay") = 1.0f; }, in, 512);
    double sumL = 0.0, sumR = 0.0;
    for (std::size_t i = 3 * 48000; i < Frames; ++i) {
        sumL += static_cast<double>(o.left[i]);
        sumR += static_cast<double>(o.right[i]);
    }
    EXPECT_LT(std::fabs(sumL / 48000.0), 1e-5);
    EXPECT_LT(std::fabs(sumR / 48000.0), 1e-5);
}

// Width 0 is mono, bit for bit; at width 100 the late tail of the two
// outputs is nearly uncorrelated (the classic voicing's is above 0.9 below
// 500 Hz).
TEST(WideVoicing, WidthZeroIsMonoAndTheDefaultTailIsDecorrelated) {
    constexpr std::size_t Frames = 96000;
    StereoIn in(Frames);
    in.left[0] = 1.0f;
    const StereoOut mono = render([](LilvHost& h) { h.control("width") = 0.0f; }, in);
    for (std::size_t i = 0; i < Frames; ++i) ASSERT_TRUE(sameBits(mono.left[i], mono.right[i])) << i;
    const StereoOut wide = render([](LilvHost&) {}, in);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (std::size_t i = 24000; i < Frames; ++i) {
        const double l = static_cast<double>(wide.left[i]);
        const double r = static_cast<double>(wide.right[i]);
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    EXPECT_GT(ll, 0.0);
    EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.2);
}

// modDepth 0 leaves no time-varying part: the cubic read of a delay with no
// fraction is the sample itself, so an impulse one second later (a whole
// number of blocks) gives the same response, bit for bit. With modulation
// the two responses differ.
TEST(WideVoicing, ModDepthZeroIsTimeInvariant) {
    constexpr std::size_t Shift = 48000;
    constexpr std::size_t Frames = Shift + 48000;
    StereoIn first(Frames), later(Frames);
    first.left[0] = 1.0f;
    later.left[Shift] = 1.0f;
    for (float depth : {0.0f, 4.0f}) {
        const auto set = [depth](LilvHost& h) { h.control("modDepth") = depth; };
        const StereoOut a = render(set, first, 256);
        const StereoOut b = render(set, later, 256);
        std::size_t differing = 0;
        for (std::size_t i = 0; i + Shift < Frames; ++i) {
            differing += sameBits(a.left[i], b.left[i + Shift]) ? 0 : 1;
            differing += sameBits(a.right[i], b.right[i + Shift]) ? 0 : 1;
        }
        if (depth == 0.0f) {
            EXPECT_EQ(differing, 0u);
        } else {
            EXPECT_GT(differing, 1000u);
        }
    }
}

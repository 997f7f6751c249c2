// Any sharing of buffers among the five audio ports gives the outputs of
// separate buffers, in the idle copy as in processing: every way of putting
// the ports on shared buffers (the 37 partitions of the five ports that keep
// the two outputs apart), against a render with five separate buffers.
#include "tests/support/LilvHost.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

using namespace ts::test;

namespace {

// buffer[p]: which shared buffer port p is on (0..4), in port order
// inLeft, inRight, inAux, outLeft, outRight.
using Sharing = std::array<int, AudioPortCount>;

std::vector<Sharing> allSharings() {
    std::vector<Sharing> result;
    Sharing s{};
    // Restricted growth strings: port p joins a buffer used before it or opens the next one.
    const auto grow = [&](auto&& self, std::size_t p, int used) -> void {
        if (p == AudioPortCount) {
            if (s[OutLeft] != s[OutRight]) result.push_back(s);
            return;
        }
        for (int b = 0; b <= used; ++b) {
            s[p] = b;
            self(self, p + 1, b == used ? used + 1 : used);
        }
    };
    grow(grow, 0, 0);
    return result;
}

std::string nameOf(const Sharing& s) {
    std::string n;
    for (int b : s) n += static_cast<char>('a' + b);
    return n;
}

// Inputs that share a buffer carry the same signal: that of the first of them.
StereoIn signalsFor(const Sharing& s) {
    // A loud 50 ms, a tail that falls silent and lets the gate idle (short
    // decay and small room: the gate's tail is about 0.12 s), a loud
    // stretch starting inside a host cycle, and idle again. While idle the
    // inputs carry distinct signals below the silence threshold, so a copy
    // from the wrong input shows.
    const std::size_t frames = 60000;
    StereoIn in(frames);
    std::array<std::vector<float>*, 3> port = {&in.left, &in.right, &in.aux};
    const float quiet[3] = {8e-6f, 5e-6f, 3e-6f};
    for (std::uint32_t p = 0; p < 3; ++p) {
        const auto loud = noise(frames, 0.5f, 10 + p);
        const auto low = noise(frames, quiet[p], 20 + p);
        for (std::size_t i = 0; i < frames; ++i) {
            const bool isLoud = i < 2400 || (i >= 30101 && i < 31000);
            (*port[p])[i] = isLoud ? loud[i] : low[i];
        }
    }
    for (std::uint32_t p = 1; p < 3; ++p) {
        for (std::uint32_t q = 0; q < p; ++q) {
            if (s[p] == s[q]) {
                *port[p] = *port[q];
                break;
            }
        }
    }
    return in;
}

void settle(LilvHost& h) {
    h.control("decay") = 0.2f;
    h.control("size") = 1.0f;
    h.control("spread") = 1.0f;
    h.control("predelay") = 0.0f;
    h.control("diffuserSize") = 0.3f;
    h.control("wet") = 0.0f;  // the reverb of a quiet input is visible next to it
}

StereoOut render(const Sharing& s, const StereoIn& in) {
    constexpr std::uint32_t Capacity = 1024;
    const std::uint32_t cycles[] = {512, 333, 1024, 77, 1000};
    LilvHost host(48000.0, Capacity);
    StereoOut out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
    if (!host.ok()) return out;
    settle(host);
    std::array<std::vector<float>, AudioPortCount> buffers;
    for (auto& b : buffers) b.assign(Capacity, 0.0f);
    for (std::uint32_t p = 0; p < AudioPortCount; ++p) host.connect(p, buffers[static_cast<std::size_t>(s[p])].data());
    host.activate();
    const std::vector<float>* source[3] = {&in.left, &in.right, &in.aux};
    std::size_t pos = 0;
    for (std::size_t c = 0; pos < in.frames(); ++c) {
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(cycles[c % 5], in.frames() - pos));
        for (auto& b : buffers) std::fill(b.begin(), b.end(), 0.25f);  // output-only buffers start dirty
        for (std::uint32_t p = 0; p < 3; ++p) {
            std::copy_n(source[p]->data() + pos, n, buffers[static_cast<std::size_t>(s[p])].data());
        }
        host.run(n);
        std::copy_n(buffers[static_cast<std::size_t>(s[OutLeft])].data(), n, out.left.data() + pos);
        std::copy_n(buffers[static_cast<std::size_t>(s[OutRight])].data(), n, out.right.data() + pos);
        pos += n;
    }
    return out;
}

class AliasedBuffers : public ::testing::TestWithParam<Sharing> {};

}  // namespace

TEST_P(AliasedBuffers, OutputsAreThoseOfSeparateBuffers) {
    const Sharing& s = GetParam();
    const StereoIn in = signalsFor(s);
    const StereoOut separate = render(Sharing{0, 1, 2, 3, 4}, in);
    // The scenario idles: the quiet stretch before the second loud part is
    // copied from the inputs, which processing would not give bit for bit.
    const std::vector<float> idleL(separate.left.begin() + 25000, separate.left.begin() + 30000);
    const std::vector<float> idleR(separate.right.begin() + 25000, separate.right.begin() + 30000);
    ASSERT_EQ(firstDifference(idleL, std::vector<float>(in.left.begin() + 25000, in.left.begin() + 30000)), 5000u);
    ASSERT_EQ(firstDifference(idleR, std::vector<float>(in.right.begin() + 25000, in.right.begin() + 30000)), 5000u);

    const StereoOut shared = render(s, in);
    EXPECT_EQ(firstDifference(shared.left, separate.left), in.frames());
    EXPECT_EQ(firstDifference(shared.right, separate.right), in.frames());
}

INSTANTIATE_TEST_SUITE_P(Sharings, AliasedBuffers, ::testing::ValuesIn(allSharings()),
                         [](const auto& p) { return nameOf(p.param); });

// Freeze stability soak (not a CI test): Tessaron Wide frozen for ten
// minutes (default) at every rate from 44.1 to 192 kHz and three sizes.
// Each case plays 1 s of noise, lets the early reflections pass (0.5 s),
// freezes, and keeps feeding noise that must not enter. Reported per case:
// the frozen level's lowest and highest second against the first frozen
// second, and the first frozen second against the 200 ms before engaging.
// Exit status 1 when a case leaves +-0.5 dB or rises 0.2 dB above the
// level before engaging.
//
//   tessaron-freeze-soak [--seconds S]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/LilvHost.h"

using namespace ts::test;

namespace {

// Mean energy of both channels of `out`, dB.
double levelDb(const StereoOut& out) {
    double e = 0.0;
    for (std::size_t i = 0; i < out.left.size(); ++i)
        e += double{out.left[i]} * double{out.left[i]} + double{out.right[i]} * double{out.right[i]};
    return 10.0 * std::log10(e / static_cast<double>(std::max<std::size_t>(out.left.size(), 1)) + 1e-30);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TESSARON_TEST_URI", TESSARON_WIDE_URI, 1);  // before the bundle is loaded
    double seconds = 600.0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    bool ok = true;
    std::printf("%8s %5s %10s %10s %10s\n", "rate", "size", "vs before", "lowest", "highest");
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0}) {
        for (const float size : {1.0f, 12.0f, 40.0f}) {
            LilvHost host(rate);
            if (!host.ok()) return 2;
            host.control("dry") = -60.0f;
            host.control("wet") = 0.0f;
            host.control("size") = size;
            host.control("decay") = 12.0f;
            host.activate();
            const auto second = static_cast<std::size_t>(rate);
            StereoIn in(second);
            in.left = noise(second, 0.3f, 5);
            in.right = noise(second, 0.3f, 6);
            const StereoIn quiet(second / 10);
            host.process(in, 256);
            for (int k = 0; k < 3; ++k) host.process(quiet, 256);  // 0.3 s
            const double before = levelDb(host.process(StereoIn(second / 5), 256));
            host.control("freeze") = 1.0f;
            host.process(StereoIn(second / 10), 256);  // the glide
            const double first = levelDb(host.process(in, 256));
            double lowest = first, highest = first;
            for (double t = 1.0; t < seconds; t += 1.0) {
                const double l = levelDb(host.process(in, 256));
                lowest = std::min(lowest, l);
                highest = std::max(highest, l);
            }
            const bool pass = first <= before + 0.2 && lowest >= first - 0.5 && highest <= first + 0.5;
            ok = ok && pass;
            std::printf("%8.0f %5.0f %+9.3f %+9.3f %+9.3f dB%s\n", rate, double{size}, first - before, lowest - first,
                        highest - first, pass ? "" : "  FAIL");
            std::fflush(stdout);
        }
    }
    return ok ? 0 : 1;
}

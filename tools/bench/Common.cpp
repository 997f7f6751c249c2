/*
 * Helpers shared by the benchmark modes: name lookup, text and JSON formatting, thread CPU time,
 * heap use, instance creation and the cycle loop that gets timed. The side-by-side mode builds
 * instances through makeInstance, applies the command-line controls, sizes its signal with
 * roundFrames and then hands each entry and the signal slice to timedLoop. The functions keep no
 * state between calls; settings arrive in Options and control values are written into the
 * Instance.
 */
#include "tools/bench/Common.h"

#include <malloc.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

const std::string SelfUri = TESSARON_BENCH_SELF_URI;
const std::string PassthroughUri = TESSARON_BENCH_PASSTHROUGH_URI;

std::string resolve(const std::string& nameOrUri) {
    for (const Alias& a : Aliases)
        if (nameOrUri == a.name) return a.uri;
    return nameOrUri;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string shortNumber(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

std::string cpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string v = line.substr(colon + 1);
                // For a value of blanks only, find_first_not_of returns npos, so erase empties the
                // string and the search goes on to the next matching line.
                v.erase(0, v.find_first_not_of(" \t"));
                if (!v.empty()) return v;
            }
        }
    }
    return "unknown";
}

// Quotes and backslashes gain a backslash and control bytes become four-digit hex escapes (a tab
// ends in 0009). Bytes from 0x80 up pass unchanged, so UTF-8 text stays intact.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else
            out += c;
    }
    return out + "\"";
}

std::string jsonNumbers(const std::vector<double>& v) {
    std::ostringstream o;
    o.precision(10);
    o << "[";
    for (std::size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
    return o.str() + "]";
}

std::size_t heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    // uordblks leaves out blocks that malloc takes straight from mmap, as it does for large
    // buffers; hblkhd adds those.
    return m.uordblks + m.hblkhd;
}

double timedLoop(Entry& e, const std::vector<float>& left, const std::vector<float>& right, std::size_t cycles) {
    Instance& inst = *e.inst;
    const std::uint32_t b = inst.blockFrames;
    const double t0 = threadCpuNs();
    for (std::size_t c = 0; c < cycles; ++c) {
        inst.resetAtomOutputs();
        // Cycle c reads from sample c * b, so both vectors must hold at least cycles * b samples;
        // with b = 256, cycle 3 starts at 768.
        inst.connectInputs(left.data() + c * b, right.data() + c * b);
        inst.run(b);
    }
    return threadCpuNs() - t0;
}

void applySelfControls(Instance& inst, const Options& o) {
    for (const auto& [symbol, value] : o.selfControls) {
        if (ControlPort* c = inst.control(symbol))
            c->value = value;
        else
            std::fprintf(stderr, "warning: %s has no control '%s'\n", inst.name.c_str(), symbol.c_str());
    }
}

void applyOtherControls(Instance& inst, const Options& o) {
    for (const auto& [symbol, value] : o.otherControls)
        if (ControlPort* c = inst.control(symbol)) c->value = value;
}

std::unique_ptr<Instance> makeInstance(Host& host, const std::string& uri, double rateHz, std::uint32_t block,
                                       std::string& error) {
    const LilvPlugin* p = host.findPlugin(uri);
    if (!p) {
        error = "not installed";
        return nullptr;
    }
    return Instance::create(host, p, rateHz, block, error);
}

std::size_t roundFrames(const Options& o, std::uint32_t block) {
    const auto frames = static_cast<std::size_t>(o.seconds * o.rateHz);
    // Integer division drops the partial block: 2 s at 44100 Hz is 88200 frames, which at block
    // 256 becomes 344 * 256 = 88064. The max keeps one whole block when the requested time is
    // shorter than that.
    return std::max<std::size_t>(block, frames / block * block);
}

void printHeader(const Options& o, const char* mode, std::size_t frames) {
    std::printf("tessaron-bench %s: %.0f Hz, %s, %d rounds x %.2f s (%zu frames), CPU: %s, %u logical cores\n", mode,
                o.rateHz, bench::signalName(o.signal), o.rounds, static_cast<double>(frames) / o.rateHz, frames,
                cpuModel().c_str(), std::thread::hardware_concurrency());
}

}  // namespace bench

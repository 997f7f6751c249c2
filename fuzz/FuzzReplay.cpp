// Replays fuzzer inputs (files, or folders of them) through the harness
// without libFuzzer, against the module of the built bundle, opened as a host
// opens it. CTest runs the committed corpus this way in every build, the
// sanitizer build included, so a case that once found a fault stays covered.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/reliability/ReliabilityHost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

LV2_Descriptor_Function replayEntry() {
    const rel::HostAccess& host = rel::HostAccess::get();
    if (host.entry == nullptr) {
        std::fprintf(stderr, "plug-in module not found in %s\n", host.bundlePath);
        std::exit(2);
    }
    return host.entry;
}

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') collect(path + "/" + e->d_name, files);
    closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(argv[i], files);
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("replayed %zu fuzzer inputs without a fault\n", files.size());
    return 0;
}

#include "AudioIo.h"

#include "SizeLimit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace render {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string sndfileReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// When a WAV or AIFF file is shorter than its header says, libsndfile counts
// the frames that are there and notes the header's figure in its log, as
// "data : 96000 (should be 20000)" (bytes). Returns the header's frame count
// from that line, 0 when there is none.
std::int64_t headerFramesFromLog(SNDFILE* file, const SF_INFO& info) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const char* at = std::strstr(log, chunk);
        if (!at) continue;
        long long claimed = 0, present = 0;
        if (std::sscanf(at + std::strlen(chunk), "%lld (should be %lld)", &claimed, &present) != 2) continue;
        if (claimed <= present) continue;
        const auto perFrame = static_cast<long long>(dataBytes(info.format, info.channels, 1));
        if (perFrame > 0) return claimed / perFrame;
    }
    return 0;
}

}  // namespace

bool FileSource::open(const std::string& path, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read '" + path + "': it is a folder";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    info_ = SF_INFO{};
    // libsndfile leaves the descriptor to us, so it is closed exactly once.
    file_ = sf_open_fd(fd, SFM_READ, &info_, SF_FALSE);
    fd_ = fd;
    if (!file_) {
        error = "cannot read '" + path + "': not an audio format libsndfile knows (" + sndfileReason(nullptr) + ")";
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = "cannot read '" + path + "': no channels or no sample rate";
        return false;
    }
    promised_ = std::max<std::int64_t>(info_.frames, headerFramesFromLog(file_, info_));
    return true;
}

FileSource::~FileSource() {
    if (file_) sf_close(file_);
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileSource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = sf_readf_float(file_, interleaved, count);
    delivered_ += n;
    return n;
}

std::int64_t ImpulseSource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = std::min(count, frames_ - position_);
    if (n <= 0) return 0;
    std::fill_n(interleaved, n, 0.0f);
    if (position_ == 0) interleaved[0] = gain_;
    position_ += n;
    return n;
}

std::int64_t MemorySource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = std::min(count, frames() - position_);
    std::copy_n(data_.begin() + position_ * channels_, n * channels_, interleaved);
    position_ += n;
    return n;
}

const std::vector<ContainerFormat>& containerFormats() {
    static const std::vector<ContainerFormat> table = {
        {"wav", "wav", SF_FORMAT_WAV, 0},
        {"flac", "flac", SF_FORMAT_FLAC, 0},
        {"ogg", "ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
        {"opus", "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
        {"aiff", "aiff", SF_FORMAT_AIFF, 0},
        {"aif", "aif", SF_FORMAT_AIFF, 0},
        {"caf", "caf", SF_FORMAT_CAF, 0},
        {"w64", "w64", SF_FORMAT_W64, 0},
        {"rf64", "rf64", SF_FORMAT_RF64, 0},
        {"au", "au", SF_FORMAT_AU, 0},
        {"mp3", "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    };
    return table;
}

const ContainerFormat* containerByName(const std::string& name) {
    const std::string n = lower(name);
    for (const ContainerFormat& f : containerFormats())
        if (n == f.name) return &f;
    return nullptr;
}

const ContainerFormat* containerByExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    const std::string ext = lower(path.substr(dot + 1));
    for (const ContainerFormat& f : containerFormats())
        if (ext == f.extension) return &f;
    return nullptr;
}

const std::vector<SampleFormat>& sampleFormats() {
    static const std::vector<SampleFormat> table = {
        {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
        {"float", SF_FORMAT_FLOAT},  {"double", SF_FORMAT_DOUBLE},
    };
    return table;
}

const SampleFormat* sampleFormatByName(const std::string& name) {
    const std::string n = lower(name);
    for (const SampleFormat& f : sampleFormats())
        if (n == f.name) return &f;
    return nullptr;
}

int chooseSubtype(int major, int preferred, int channels, int rate) {
    const int candidates[] = {preferred,        SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,        SF_FORMAT_FLOAT,
                              SF_FORMAT_VORBIS, SF_FORMAT_OPUS,   SF_FORMAT_MPEG_LAYER_III};
    for (int subtype : candidates) {
        if (subtype == 0) continue;
        SF_INFO probe{};
        probe.channels = channels;
        probe.samplerate = rate;
        probe.format = major | subtype;
        if (sf_format_check(&probe)) return subtype;
    }
    return 0;
}

std::string subtypeName(int subtype) {
    SF_FORMAT_INFO info{};
    info.format = subtype & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "unknown";
}

}  // namespace render

#include "AudioIo.h"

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
    while (!reason.empty() &&
           (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

}   // namespace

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
        error = "cannot read '" + path + "': not an audio format libsndfile knows (" +
                sndfileReason(nullptr) + ")";
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = "cannot read '" + path + "': no channels or no sample rate";
        return false;
    }
    return true;
}

FileSource::~FileSource() {
    if (file_) sf_close(file_);
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileSource::read(float* interleaved, std::int64_t count) {
    return sf_readf_float(file_, interleaved, count);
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
    const int candidates[] = {
        preferred,        SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,        SF_FORMAT_FLOAT,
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
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        return info.name;
    return "unknown";
}

bool AtomicWriter::open(const std::string& target, int format, int channels, int rate,
                        std::string& error) {
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot write '" + target + "': it is a folder";
        return false;
    }
    const std::size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write '" + target + "': no file name";
        return false;
    }
    std::string pattern =
        (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) {
        error = "cannot write '" + target + "': " + std::strerror(errno);
        return false;
    }
    temp_ = buf.data();
    fd_ = fd;
    // mkstemp makes the file 0600; give it the usual mode for a new file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);

    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    if (!sf_format_check(&info)) {
        abandon();
        error = "cannot write '" + target + "': " + subtypeName(format) +
                " samples do not fit that file format at " + std::to_string(rate) + " Hz";
        return false;
    }
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file_) {
        const std::string reason = sndfileReason(nullptr);
        abandon();
        error = "cannot write '" + target + "': " + reason;
        return false;
    }
    // Integer formats clip at full scale instead of wrapping around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    target_ = target;
    return true;
}

bool AtomicWriter::write(const float* interleaved, std::int64_t frames, std::string& error) {
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        error = "cannot write '" + target_ + "': " + sndfileReason(file_);
        return false;
    }
    return true;
}

bool AtomicWriter::commit(std::string& error) {
    int closed = sf_close(file_);
    file_ = nullptr;
    if (::close(fd_) != 0) closed = -1;
    fd_ = -1;
    if (closed != 0) {
        error = "cannot write '" + target_ + "': " + sndfileReason(nullptr);
        abandon();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = "cannot write '" + target_ + "': " + std::strerror(errno);
        abandon();
        return false;
    }
    temp_.clear();
    return true;
}

void AtomicWriter::abandon() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool writeWhole(const std::string& target, int format, const std::vector<float>& interleaved,
                int channels, int rate, std::string& error) {
    AtomicWriter w;
    if (!w.open(target, format, channels, rate, error)) return false;
    if (!w.write(interleaved.data(), static_cast<std::int64_t>(interleaved.size()) / channels,
                 error))
        return false;
    return w.commit(error);
}

}   // namespace render

/*
 * Feeds the renderer interleaved float frames from files, standard input, memory or a generated
 * impulse, and resolves format names to libsndfile codes. FileSource::open() turns a path or
 * standard input into a descriptor, which openDescriptor() hands to libsndfile; only after that
 * succeeds may read() be called. Each source keeps its own progress, so successive reads continue
 * where the last one stopped. The format lookups return pointers into static tables, which last as
 * long as the program.
 */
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
#include <vector>

namespace render {

namespace {

std::string lower(std::string s) {
    // tolower() is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips trailing full stops, spaces and newlines so that the text fits inside a longer one-line
// message. A null `file` asks libsndfile for the error of the last failed open.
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
    // The leading newline ties the match to the start of a log line. WAV names its sample chunk
    // "data", AIFF names it "SSND".
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const char* at = std::strstr(log, chunk);
        if (!at) continue;
        long long claimed = 0, present = 0;
        // Both numbers must be present; a chunk line without the "should be" part describes an
        // intact file and is passed over.
        if (std::sscanf(at + std::strlen(chunk), "%lld (should be %lld)", &claimed, &present) != 2) continue;
        if (claimed <= present) continue;
        // The log counts bytes, so they are divided by the size of one frame: 96000 claimed bytes
        // at 4 bytes a frame make 24000 frames.
        const auto perFrame = static_cast<long long>(dataBytes(info.format, info.channels, 1));
        if (perFrame > 0) return claimed / perFrame;
    }
    return 0;
}

}  // namespace

namespace {

// Standard input as a file libsndfile can seek in: the descriptor itself when
// the shell opened a regular file there, else a copy of everything the pipe
// delivers in an unnamed temporary file (in $TMPDIR, else /tmp; nothing of it
// has a name, so nothing is left behind), as FLAC, AIFF or a WAV header that
// gives its sizes at the end need seeking. -1 and `error` on failure.
int standardInputFile(std::string& error) {
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        error = "cannot read standard input: " + std::string(std::strerror(errno));
        return -1;
    }
    // Without this test, the read loop would sit waiting for someone to type audio data.
    if (isatty(STDIN_FILENO) == 1) {
        error = "standard input is a terminal: pipe or redirect an audio file into it";
        return -1;
    }
    // A duplicate is returned so that the source can close its descriptor while standard input
    // itself stays open.
    if (S_ISREG(st.st_mode)) return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        std::string pattern = folder + "/.tessaron-render-stdin.XXXXXX";
        // mkostemp() writes the chosen name over the X characters in `pattern`, which is why
        // unlink() can use the same string.
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0) {
        error = "cannot buffer standard input in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    std::vector<char> buf(1 << 16);
    std::string why;
    // Ends when read() returns 0 or `why` is set. An interrupted read leaves `why` empty, so it is
    // tried again.
    for (ssize_t n; why.empty() && (n = ::read(STDIN_FILENO, buf.data(), buf.size())) != 0;) {
        if (n < 0) {
            if (errno != EINTR) why = "cannot read standard input: " + std::string(std::strerror(errno));
            continue;
        }
        // write() may take only part of the block. If it accepts 40000 of 65536 bytes, the next
        // pass starts at byte 40000 with the remaining 25536.
        for (ssize_t done = 0; done < n && why.empty();) {
            const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w > 0) done += w;
            if (w < 0 && errno != EINTR)
                why = "cannot buffer standard input in " + folder + ": " + std::strerror(errno);
        }
    }
    if (!why.empty()) {
        error = why;
        ::close(fd);
        return -1;
    }
    // Copying left the offset at the end of the data; libsndfile has to start at the header.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        error = "cannot buffer standard input in " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool FileSource::open(const std::string& path, std::string& error) {
    if (path == "-") {
        const int fd = standardInputFile(error);
        if (fd < 0) return false;
        return openDescriptor(fd, "standard input", error);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    // Opening a folder read-only succeeds on Linux, so it is caught here to give a clear message
    // instead of an unknown-format error.
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read '" + path + "': it is a folder";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    return openDescriptor(fd, "'" + path + "'", error);
}

bool FileSource::openDescriptor(int fd, const std::string& what, std::string& error) {
    info_ = SF_INFO{};
    // libsndfile leaves the descriptor to us, so it is closed exactly once.
    file_ = sf_open_fd(fd, SFM_READ, &info_, SF_FALSE);
    // Stored before the checks below, so the destructor closes the descriptor even when opening
    // fails.
    fd_ = fd;
    if (!file_) {
        error = "cannot read " + what + ": not an audio format libsndfile knows (" + sndfileReason(nullptr) + ")";
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = "cannot read " + what + ": no channels or no sample rate";
        return false;
    }
    // The log yields 0 for an intact file, and the maximum is then the plain frame count. For a
    // cut file the larger header figure wins, so promisedFrames() exceeds frames().
    promised_ = std::max<std::int64_t>(info_.frames, headerFramesFromLog(file_, info_));
    return true;
}

FileSource::~FileSource() {
    // libsndfile goes first because it still works on the descriptor, which it was told not to
    // close itself.
    if (file_) sf_close(file_);
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t FileSource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = sf_readf_float(file_, interleaved, count);
    // Counts what was actually read, which can be less than `count` near the end.
    delivered_ += n;
    return n;
}

// With 5 frames and reads of 4, the first call gives the gain and three zeros, the second gives
// one zero, and the third returns 0.
std::int64_t ImpulseSource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = std::min(count, frames_ - position_);
    if (n <= 0) return 0;
    std::fill_n(interleaved, n, 0.0f);
    // The early return above guarantees at least one frame here, so writing the first sample stays
    // within the caller's buffer.
    if (position_ == 0) interleaved[0] = gain_;
    position_ += n;
    return n;
}

std::int64_t MemorySource::read(float* interleaved, std::int64_t count) {
    const std::int64_t n = std::min(count, frames() - position_);
    // Positions count frames but the vector holds samples: in stereo, frame 3 begins at sample 6.
    // At the end `n` is 0 and nothing is copied.
    std::copy_n(data_.begin() + position_ * channels_, n * channels_, interleaved);
    position_ += n;
    return n;
}

// Several rows can share a major format: Ogg appears once with Vorbis and once with Opus, so the
// name or extension picks the codec. Names and extensions are lower case because the lookups lower
// their input before comparing.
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
    // A dot before the last slash belongs to a folder name, so "takes.v2/drums" has no extension,
    // while "takes.v2/drums.WAV" gives "wav".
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

// Asks libsndfile about each candidate at the real channel count and rate, since a codec may
// refuse some of them. FLAC cannot hold float samples, for example, so a preferred float falls
// through to 24-bit PCM.
int chooseSubtype(int major, int preferred, int channels, int rate) {
    const int candidates[] = {preferred,        SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,        SF_FORMAT_FLOAT,
                              SF_FORMAT_VORBIS, SF_FORMAT_OPUS,   SF_FORMAT_MPEG_LAYER_III};
    for (int subtype : candidates) {
        // Zero means no preference here and failure in the return value, so it must not be tried
        // as a subtype.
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
    // The mask drops the container bits, so a complete format code gives the same name as its bare
    // subtype.
    info.format = subtype & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "unknown";
}

}  // namespace render

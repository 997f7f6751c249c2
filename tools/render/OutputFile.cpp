/*
 * Decides where rendered audio may go and writes it there through libsndfile. resolveOutput
 * classifies the name as a stream, a file to replace or a new file, throwing Failure when it
 * cannot be used; OutputWriter then runs open, write for each block, and commit. File output goes
 * to a temporary file in the destination folder that commit renames into place, so a failed render
 * leaves an existing file as it was. Streams that cannot seek go through the sink callbacks, which
 * send bytes strictly forward and cannot be undone. Writer errors come back as false plus a
 * message.
 */
#include "OutputFile.h"

#include "AudioIo.h"
#include "Failure.h"
#include "Signals.h"
#include "SizeLimit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace render {

namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
constexpr int MaxLinkHops = 40;

// Gives "." for "out.wav", "/" for "/out.wav" and "a" for "a/out.wav", so the result can be joined
// with "/" and a name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary file's name beside OUT: ".OUT.XXXXXX", OUT cut short where
// the whole would pass the folder's longest file name (NAME_MAX, 255 bytes on
// Linux), so an OUT whose own name fits gets a temporary one that fits too.
std::string temporaryName(const std::string& folder, const std::string& base) {
    // pathconf returns -1 when there is no limit or it cannot tell, hence the fallback to
    // NAME_MAX.
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const std::string decoration = "..XXXXXX";  // the leading dot and the suffix
    // With a limit of 255 the decoration takes 8 bytes and leaves 247 for OUT: 1 + 247 + 7 = 255.
    // The subtraction is guarded because the sizes are unsigned and would wrap.
    const std::size_t room = longest > decoration.size() ? longest - decoration.size() : 0;
    std::string name = ".";
    name.append(base, 0, room);
    name.append(".XXXXXX");
    return name;
}

// Throws with fail's default status, ExitFailure: the command is well formed but the target cannot
// be used.
[[noreturn]] void cannotWrite(const std::string& name, const std::string& why) {
    fail("cannot write '" + name + "': " + why);
}

// Called only once folders, FIFOs, character devices and regular files have been dealt with, so
// those need no wording here.
const char* kindOfSpecial(mode_t mode) {
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "a special file";
}

// With a null handle libsndfile reports its last error outside an open file, which is how a failed
// open or close is explained.
std::string sndfileReason(SNDFILE* file) {
    std::string reason = sf_strerror(file);
    // "System error : No space left on device." reads better without its label.
    const std::string label = "System error : ";
    if (reason.rfind(label, 0) == 0) reason.erase(0, label.size());
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// write may take only part of the bytes, or be interrupted by a signal before taking any, so it
// repeats until the count reaches zero. On failure errno is saved in error at once, before another
// call can change it.
bool writeAll(int fd, const char* bytes, std::size_t count, int& error) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

using Sink = OutputWriter::StreamSink;

// The length counts a seek past the end as if the gap were already there, although its zeros are
// sent only by the next write.
sf_count_t sinkLength(void* user) {
    const auto* s = static_cast<Sink*>(user);
    return std::max(s->sent, s->position);
}

// Moves only the logical position; the descriptor itself is never repositioned. A result below
// zero is clamped to 0, and sinkWrite later settles any difference between position and sent.
sf_count_t sinkSeek(sf_count_t offset, int whence, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (whence == SEEK_SET) s->position = offset;
    if (whence == SEEK_CUR) s->position += offset;
    if (whence == SEEK_END) s->position = std::max(s->sent, s->position) + offset;
    s->position = std::max<sf_count_t>(0, s->position);
    return s->position;
}

sf_count_t sinkRead(void*, sf_count_t, void*) { return 0; }

sf_count_t sinkTell(void* user) { return static_cast<Sink*>(user)->position; }

// RIFF's size and the data chunk's size to 0xFFFFFFFF, the usual mark of a
// WAV stream of unknown length; libsndfile's first header says 0 bytes.
void patchWavSizes(std::vector<char>& header) {
    if (header.size() < 12 || std::memcmp(header.data(), "RIFF", 4) != 0) return;
    std::memset(header.data() + 4, 0xFF, 4);
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each has a 4-byte name, a 4-byte
    // little-endian size and a body padded to even length: a 16-byte fmt chunk at 12 leads to 12 +
    // 8 + 16 = 36 for the next one.
    std::size_t at = 12;
    while (at + 8 <= header.size()) {
        if (std::memcmp(header.data() + at, "data", 4) == 0) {
            std::memset(header.data() + at + 4, 0xFF, 4);
            return;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(header.data() + at + 4);
        // The top byte is widened before its shift, since shifting it by 24 as an int could
        // overflow.
        const std::size_t size = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::size_t>(p[3]) << 24);
        at += 8 + size + (size & 1);
    }
}

// Sends what lies beyond the bytes already sent, in three steps: drop the overlap, fill a gap,
// write the rest. After one failure every later call returns 0, so the first errno is the one kept
// for the message.
sf_count_t sinkWrite(const void* data, sf_count_t count, void* user) {
    auto* s = static_cast<Sink*>(user);
    if (s->error) return 0;
    const char* bytes = static_cast<const char*>(data);
    sf_count_t done = 0;
    // Bytes already sent cannot be taken back: a header rewritten at close
    // (sizes, peak values) is dropped.
    if (s->position < s->sent) {
        // With 1000 bytes sent, 44 bytes at position 0 are all dropped. At position 990, a 30-byte
        // write drops 10 and sends the other 20.
        done = std::min(count, s->sent - s->position);
        s->position += done;
    }
    // A seek past the end leaves a gap that a file would hold as zeros.
    static const char zeros[4096] = {};
    while (done < count && s->position > s->sent) {
        const auto n = static_cast<std::size_t>(std::min<sf_count_t>(4096, s->position - s->sent));
        if (!writeAll(s->fd, zeros, n, s->error)) return 0;
        s->sent += static_cast<sf_count_t>(n);
    }
    if (done < count) {
        const auto n = static_cast<std::size_t>(count - done);
        bool ok;
        // Only the very first block sent is patched, because that is where the header is; the copy
        // is needed as libsndfile's buffer is const.
        if (s->sent == 0 && s->patchWavSizes) {
            std::vector<char> header(bytes + done, bytes + done + n);
            patchWavSizes(header);
            ok = writeAll(s->fd, header.data(), n, s->error);
        } else {
            ok = writeAll(s->fd, bytes + done, n, s->error);
        }
        if (!ok) return 0;
        s->sent += static_cast<sf_count_t>(n);
        s->position += static_cast<sf_count_t>(n);
    }
    // Dropped bytes count as written, otherwise libsndfile would take the header rewrite at close
    // for a failure.
    return count;
}

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO sinkIo{sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell};

}  // namespace

// Creates and opens nothing. For "-" the path stays empty, which is how OutputWriter::open
// recognises standard output.
OutputTarget resolveOutput(const std::string& name) {
    OutputTarget t;
    t.name = name;
    if (name == "-") {
        struct stat st {};
        if (fstat(STDOUT_FILENO, &st) != 0) cannotWrite(name, "standard output is closed");
        if (isatty(STDOUT_FILENO))
            fail(
                "standard output is a terminal: redirect it (> FILE, | COMMAND) or give OUT a "
                "file name",
                ExitUsage);
        t.kind = OutputTarget::Kind::Stream;
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        // Header rewrites seek to absolute offsets, so the file must be at offset 0: with earlier
        // output in it they would land on that. Append mode is excluded because each write would
        // go to the end whatever the seek.
        t.seekable = S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND) && lseek(STDOUT_FILENO, 0, SEEK_CUR) == 0;
        return t;
    }
    if (name.empty()) fail("no output file name given", ExitUsage);
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) cannotWrite(name, "it is a folder");
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            t.kind = OutputTarget::Kind::Stream;
            t.path = name;
            return t;
        }
        if (!S_ISREG(st.st_mode))
            cannotWrite(name, std::string("it is ") + kindOfSpecial(st.st_mode) +
                                  "; give a file, a FIFO, a character device or -");
        // Symbolic links are resolved so that the final rename replaces the file they lead to and
        // not the link itself.
        char* real = realpath(name.c_str(), nullptr);
        if (!real) cannotWrite(name, std::strerror(errno));
        t.path = real;
        std::free(real);
        // Root may write anything, so the mode bits are read too: a file no
        // one may write is left alone.
        if ((st.st_mode & 0222) == 0 || access(t.path.c_str(), W_OK) != 0)
            cannotWrite(name, "it is read-only (make it writable or remove it first)");
        t.kind = OutputTarget::Kind::ReplaceFile;
        t.existing = st;
        return t;
    }
    if (errno == ELOOP) cannotWrite(name, "too many levels of symbolic links");
    if (errno != ENOENT) cannotWrite(name, std::strerror(errno));
    // Nothing there, or a dangling symbolic link: its target is created.
    std::string path = name;
    // Follows the chain by hand, since realpath fails when the final target does not exist. A
    // relative target counts from the link's own folder: "/a/link" pointing to "b/out.wav" gives
    // "/a/b/out.wav".
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == MaxLinkHops) cannotWrite(name, "too many levels of symbolic links");
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(path.c_str(), buf.data(), PATH_MAX);
        if (n < 0) cannotWrite(name, std::strerror(errno));
        std::string target(buf.data(), static_cast<std::size_t>(n));
        path = target[0] == '/' ? target : folderOf(path) + "/" + target;
    }
    t.kind = OutputTarget::Kind::NewFile;
    t.path = path;
    return t;
}

namespace {

// "-" is standard input as IN and standard output as OUT: whatever file the
// shell opened there.
bool statPath(const std::string& path, int standardFd, struct stat& st) {
    return path == "-" ? fstat(standardFd, &st) == 0 : stat(path.c_str(), &st) == 0;
}

}  // namespace

// Compares device and inode, so different spellings, symbolic links and hard links to one file all
// match. An OUT that does not exist yet cannot be stat'ed and gives false.
bool sameFile(const std::string& in, const std::string& out) {
    struct stat sa {
    }, sb{};
    if (!statPath(in, STDIN_FILENO, sa) || !statPath(out, STDOUT_FILENO, sb)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Looks at the container alone; the mask removes the sample subtype and byte order bits.
bool streamable(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_AU:
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG: return true;
        default: return false;
    }
}

// Drops any output still in progress, then checks the format before touching the target, so an
// unsupported combination creates no file.
bool OutputWriter::open(const OutputTarget& target, int format, int channels, int rate, std::string& error,
                        std::uint64_t limitBytes, bool rf64Downgrade) {
    abandon();
    name_ = target.name;
    format_ = format;
    channels_ = channels;
    limitBytes_ = limitBytes;
    dataBytesWritten_ = 0;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    if (!sf_format_check(&info)) {
        error = "cannot write '" + name_ + "': " + subtypeName(format) + " samples do not fit that file format at " +
                std::to_string(rate) + " Hz";
        return false;
    }

    if (target.kind == OutputTarget::Kind::Stream) {
        if (target.path.empty()) {
            fd_ = STDOUT_FILENO;
            ownsFd_ = false;
        } else {
            // No O_CREAT, as the node was found to exist. Opening a FIFO for writing waits here
            // until a reader opens it.
            fd_ = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                error = "cannot write '" + name_ + "': " + std::strerror(errno);
                return false;
            }
            ownsFd_ = true;
        }
        setStreamingOutput(true);
        // Standard output redirected to a regular file can take a proper
        // header; everything else is written strictly in order.
        if (target.seekable) {
            file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
        } else {
            sink_ = StreamSink{};
            sink_.fd = fd_;
            const int major = format & SF_FORMAT_TYPEMASK;
            sink_.patchWavSizes = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
            file_ = sf_open_virtual(&sinkIo, SFM_WRITE, &info, &sink_);
        }
    } else {
        target_ = target.path;
        std::string pattern = folderOf(target_) + "/" + temporaryName(folderOf(target_), baseOf(target_));
        // mkostemp replaces the X characters in place, so it needs a writable buffer ending in a
        // null byte.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd;
        {
            // No signal between the file appearing and the handler knowing it.
            SignalsBlocked blocked;
            fd = mkostemp(buf.data(), O_CLOEXEC);
            if (fd >= 0) setCleanupPath(buf.data());
        }
        if (fd < 0) {
            error = "cannot write '" + name_ + "': " + std::strerror(errno);
            return false;
        }
        temp_ = buf.data();
        fd_ = fd;
        ownsFd_ = true;
        setStreamingOutput(false);
        if (target.kind == OutputTarget::Kind::ReplaceFile) {
            // The replaced file keeps its permissions, and as root its owner.
            fchmod(fd, target.existing.st_mode & 07777);
            if (geteuid() == 0) {
                const int ignored = fchown(fd, target.existing.st_uid, target.existing.st_gid);
                (void)ignored;
            }
        } else {
            // mkstemp makes the file 0600; give it the usual mode for a new file.
            const mode_t mask = umask(0);
            // The mask can only be read by setting it, so it is put back at once. A mask of 022
            // gives the new file mode 0644.
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        // SF_FALSE leaves the descriptor open after sf_close, so commit can close it itself and
        // notice an error.
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    }
    if (!file_) {
        const std::string reason = sndfileReason(nullptr);
        abandon();
        error = "cannot write '" + name_ + "': " + reason;
        return false;
    }
    // Integer formats clip at full scale instead of wrapping around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (rf64Downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

// The limit is tested before anything is written, so a block that would cross it is refused whole;
// a limit of 0 means none. A sink's saved errno is preferred to libsndfile's text, because
// libsndfile sees just a short count.
bool OutputWriter::write(const float* interleaved, std::int64_t frames, std::string& error) {
    const std::uint64_t bytes = dataBytes(format_, channels_, static_cast<std::uint64_t>(frames));
    if (limitBytes_ > 0 && dataBytesWritten_ + bytes > limitBytes_) {
        error = "cannot write '" + name_ + "': the render grew past the 4 GiB its file format " +
                "can describe (the input is longer than its header says); use --format rf64, " + "w64 or caf";
        return false;
    }
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        error = "cannot write '" + name_ +
                "': " + (sink_.error ? std::string(std::strerror(sink_.error)) : sndfileReason(file_));
        return false;
    }
    dataBytesWritten_ += bytes;
    return true;
}

// The order matters: sf_close may still write data and the final header, closing the descriptor
// can report a late write error, and only then may the temporary file take the real name.
bool OutputWriter::commit(std::string& error) {
    int closed = sf_close(file_);
    file_ = nullptr;
    // A sink failure during sf_close is checked for separately, so it counts even if sf_close
    // returned 0.
    if (sink_.error) closed = -1;
    if (ownsFd_ && ::close(fd_) != 0) closed = -1;
    fd_ = -1;
    if (closed != 0) {
        error = "cannot write '" + name_ +
                "': " + (sink_.error ? std::string(std::strerror(sink_.error)) : sndfileReason(nullptr));
        abandon();
        return false;
    }
    if (!temp_.empty()) {
        // Keeps signals out between the rename and clearing the cleanup path, when the registered
        // name no longer belongs to the temporary file.
        SignalsBlocked blocked;
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            // The message is built before abandon, whose own calls could overwrite errno.
            error = "cannot write '" + name_ + "': " + std::strerror(errno);
            abandon();
            return false;
        }
        setCleanupPath(nullptr);
        temp_.clear();
    }
    return true;
}

// Can be called repeatedly and in any state, as each resource is marked released. libsndfile is
// closed first because it may still write to the descriptor; standard output is not owned and
// stays open.
void OutputWriter::abandon() {
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        setCleanupPath(nullptr);
        temp_.clear();
    }
}

// Reports problems in two ways: resolveOutput throws Failure for an unusable path, while open,
// write and commit return false and fill error.
bool writeWhole(const std::string& path, int format, const float* interleaved, std::int64_t frames, int channels,
                int rate, std::string& error) {
    OutputWriter w;
    if (!w.open(resolveOutput(path), format, channels, rate, error)) return false;
    if (!w.write(interleaved, frames, error)) return false;
    return w.commit(error);
}

}  // namespace render

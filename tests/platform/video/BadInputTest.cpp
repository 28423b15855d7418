// Untrusted files never crash, hang or reach further: each ends in a described error, and
// a playlist or concat script never opens the file it names.
#include "platform/video/Asset.h"

#include "VideoFixtures.h"
#include "support/HangWatchdog.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace velmarin::testing;

namespace {

// Notices any opening or reading of one file, by inotify.
class FileAccessWatch {
public:
    explicit FileAccessWatch(const std::string& path)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~FileAccessWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool watching() const { return fd_ >= 0 && watch_ >= 0; }
    // True where the file was opened or read since the last call.
    bool takeAccessed()
    {
        alignas(inotify_event) char buffer[4096];
        bool accessed = false;
        while (read(fd_, buffer, sizeof buffer) > 0)
            accessed = true;
        return accessed;
    }

private:
    int fd_;
    int watch_ = -1;
};

long virtualMemoryPeakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmPeak:"))
            return std::stol(line.substr(7));
    }
    return 0;
}

std::string cut(const std::string& contents, double fraction)
{
    return contents.substr(0, static_cast<size_t>(contents.size() * fraction));
}

// The media data after the index overwritten with a fixed pseudo-random pattern.
std::string corruptAfterIndex(std::string contents)
{
    size_t data = contents.find("mdat");
    uint32_t state = 12345;
    for (size_t i = data + 64; i < contents.size(); ++i) {
        state = state * 1103515245u + 12345u;
        contents[i] = static_cast<char>(state >> 16);
    }
    return contents;
}

std::string corruptHeader(std::string contents)
{
    for (size_t i = 0; i < std::min<size_t>(contents.size(), 512); ++i)
        contents[i] = static_cast<char>(i * 7 + 3);
    return contents;
}

class BadVideoInput : public ::testing::Test {
protected:
    VideoFixtures& videos = VideoFixtures::shared();
    TemporaryFolder folder;
};

TEST_F(BadVideoInput, EndsInADescribedErrorAndNamesNoOtherFile)
{
    // A real video that a playlist or script would play, watched for any access.
    std::string elsewhere = copyFile(videos.segments(), folder, "elsewhere.mp4");
    const std::string segments = readFile(videos.segments());

    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "truncated before the index", cut(segments, 0.5) },
        { "corrupt header", corruptHeader(segments) },
        { "text", "This is a text file, named as if it were a video.\n" },
        { "zero bytes", "" },
        { "playlist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:3.0,\n"
                + elsewhere + "\n#EXT-X-ENDLIST\n" },
        { "playlist with a file URL", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\nfile://" + elsewhere + "\n#EXT-X-ENDLIST\n" },
        { "concat script", "ffconcat version 1.0\nfile '" + elsewhere + "'\n" },
    };
    FileAccessWatch watch(elsewhere);
    ASSERT_TRUE(watch.watching()) << strerror(errno);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.write(std::string(c.name) + ".mp4", c.contents);
        auto asset = Asset::assetWithURL(fileURL(path));
        EXPECT_FALSE(asset->duration().isValid());
        auto generator = AssetImageGenerator::generatorWithAsset(asset);
        generator->setMaximumSize({ 320, 320 });
        Error error;
        EXPECT_FALSE(generator->copyImageAtTime(seconds(1), &error));
        EXPECT_FALSE(error.domain.empty());
        EXPECT_TRUE(error.localizedDescription && !error.localizedDescription->empty());
        EXPECT_FALSE(watch.takeAccessed()) << "the named file was opened";
    }
    // The watch does see an access, so its silence above means something.
    readFile(elsewhere);
    EXPECT_TRUE(watch.takeAccessed());
}

TEST_F(BadVideoInput, DamagedMediaDataGivesWhatCanBeHadOrAnError)
{
    const std::string indexFirst = readFile(videos.segmentsIndexFirst());
    struct Case {
        const char* name;
        std::string contents;
    } cases[] = {
        { "media data corrupt", corruptAfterIndex(indexFirst) },
        { "media data cut short", cut(indexFirst, 0.6) },
        { "media data cut to the index", cut(indexFirst, 0.3) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.write(std::string(c.name) + ".mp4", c.contents);
        auto generator = AssetImageGenerator::generatorWithAsset(Asset::assetWithURL(fileURL(path)));
        generator->setMaximumSize({ 320, 320 });
        for (double at : { 0.5, 2.5 }) {
            Error error;
            FrameImageRef frame = generator->copyImageAtTime(seconds(at), &error);
            if (frame) {
                EXPECT_EQ(frame->width, 320);
                EXPECT_EQ(frame->height, 180);
            } else {
                EXPECT_TRUE(error.localizedDescription && !error.localizedDescription->empty());
            }
        }
    }
}

TEST_F(BadVideoInput, HugeFrameClaimIsRefusedBeforeDecoding)
{
    // PNG frames whose first one claims 16000 x 16000 pixels in its IHDR chunk: small
    // enough for FFmpeg's generic size check, and the PNG decoder allocates the frame
    // before it reads the image data.
    std::string plain = folder.file("plain.avi");
    ASSERT_EQ(runCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=64x48:r=25:d=1 -c:v png '" + plain + "'"), 0);
    std::string contents = readFile(plain);
    size_t header = contents.find("IHDR");
    ASSERT_NE(header, std::string::npos);
    contents.replace(header + 4, 8, std::string("\0\0\x3e\x80\0\0\x3e\x80", 8));
    std::string path = folder.write("huge.avi", contents);

    long before = virtualMemoryPeakKilobytes();
    Error error;
    EXPECT_FALSE(AssetImageGenerator::generatorWithAsset(Asset::assetWithURL(fileURL(path)))->copyImageAtTime(seconds(0), &error));
    EXPECT_EQ(error.code, AssetErrorDecodeFailed);
    EXPECT_TRUE(error.localizedDescription);
    // Address space rather than resident memory: a frame buffer the decoder never touches
    // would not show in the resident size.
    EXPECT_LT(virtualMemoryPeakKilobytes() - before, 64 * 1024) << "kilobytes of address space grown";
}

TEST_F(BadVideoInput, FoldersAndUnreadableFilesAreFileSystemErrors)
{
    std::string unreadable = copyFile(videos.segments(), folder, "unreadable.mp4");
    chmod(unreadable.c_str(), 0);
    mkdir(folder.file("folder.mp4").c_str(), 0700);
    // A FIFO with no writer would block the open for good; a device would never end.
    mkfifo(folder.file("pipe.mp4").c_str(), 0600);
    HangWatchdog watchdog("opening a FIFO or a device as a video", std::chrono::seconds(30));
    struct Case {
        std::string path;
        bool skipAsRoot;
    } cases[] = {
        { folder.file("missing.mp4"), false },
        { folder.file("folder.mp4"), false },
        { folder.file("pipe.mp4"), false },
        { "/dev/zero", false },
        { unreadable, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.skipAsRoot && geteuid() == 0)
            continue; // root reads any file
        Error error;
        EXPECT_FALSE(AssetImageGenerator::generatorWithAsset(Asset::assetWithURL(fileURL(c.path)))->copyImageAtTime(seconds(1), &error));
        EXPECT_EQ(error.domain, PosixErrorDomain);
        EXPECT_TRUE(error.localizedDescription);
    }
}

} // namespace

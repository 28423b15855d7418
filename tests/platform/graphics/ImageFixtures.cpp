/*
 * Helpers for the graphics tests: make image files with the ffmpeg command-line tool from a lavfi
 * source, read format, size and single pixels back through gdk-pixbuf, find where an animated
 * GIF's first image ends, read and write whole files, and end the process if some work hangs.
 */
#include "ImageFixtures.h"

#include "support/TemporaryFolder.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace velmarin::testing {

void makeImage(const std::string& path, const std::string& source, const std::string& extra)
{
    // Source and path sit in single quotes for the shell, while extra stays unquoted so it can
    // carry several options; stdin from /dev/null keeps ffmpeg from waiting on input.
    std::string command = "ffmpeg -v error -y -f lavfi -i '" + source + "' -frames:v 1 -update 1 " + extra + " '"
        + path + "' </dev/null";
    // ASSERT in a void helper returns from this helper only; the calling test goes on.
    ASSERT_EQ(runCommand(command), 0) << command;
}

ImageInfo imageInfo(const std::string& path)
{
    ImageInfo info;
    // An unrecognised file gives no format, and info.format stays empty.
    if (GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &info.width, &info.height)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        info.format = name;
        g_free(name);
    }
    return info;
}

Rgba pixelOfFile(const std::string& path, int x, int y)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pixbuf)
        return { -1, -1, -1, -1 };
    // The byte offset is y × rowstride + x × channels: with 3 channels and a rowstride of 99,
    // pixel (32, 16) starts at byte 1680.
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf)
        + x * gdk_pixbuf_get_n_channels(pixbuf);
    // An image with no alpha channel reports 255 as opaque.
    Rgba rgba { p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255 };
    g_object_unref(pixbuf);
    return rgba;
}

void withWatchdog(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate makes the wait return early once done is set, covers a notify that comes
        // before the wait, and rechecks after spurious wakeups.
        if (!changed.wait_for(lock, limit, [&] { return done; })) {
            std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what.c_str(),
                static_cast<long long>(limit.count()));
            std::fflush(stderr);
            // _Exit ends the process at once without running destructors, since the hung work
            // can't be stopped from this thread.
            std::_Exit(1);
        }
    });
    // The work runs on the calling thread while the watchdog waits on its own thread.
    work();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
}

AnimatedGif makeAnimatedGif(const std::string& folder, const std::string& source)
{
    std::string path = folder + "/animated.gif";
    std::string command = "ffmpeg -v error -y -f lavfi -i '" + source + "' '" + path + "' </dev/null";
    EXPECT_EQ(runCommand(command), 0) << command;
    // firstFrameEnd stays 0 whenever the walk can't find the first image.
    AnimatedGif gif { readFile(path), 0 };
    // Walks the blocks up to the end of the first image's data sub-blocks.
    const auto* bytes = reinterpret_cast<const uint8_t*>(gif.contents.data());
    // The walk starts at byte 13, after the fixed opening bytes; shorter contents return at once.
    size_t size = gif.contents.size(), at = 13;
    if (size < 13)
        return gif;
    if (bytes[10] & 0x80)
        at += 3 * (size_t { 2 } << (bytes[10] & 7));
    auto skipSubBlocks = [&](size_t from) {
        // Each sub-block is a length byte plus that many bytes, and a zero byte ends the run; the
        // result points just past it: 2, a, b, 0 at from gives from + 4.
        while (from < size && bytes[from] != 0)
            from += 1 + bytes[from];
        return from + 1;
    };
    while (at < size) {
        if (bytes[at] == 0x21) {
            // A block starting 0x21 skips its two opening bytes and then its sub-blocks.
            at = skipSubBlocks(at + 2);
        } else if (bytes[at] == 0x2c) {
            uint8_t flags = bytes[at + 9];
            // A block starting 0x2c is 10 bytes plus an optional table sized as above; one more
            // byte is skipped before its data sub-blocks.
            at += 10 + ((flags & 0x80) ? 3 * (size_t { 2 } << (flags & 7)) : 0);
            gif.firstFrameEnd = skipSubBlocks(at + 1);
            break;
        } else {
            // Any other byte ends the walk, leaving firstFrameEnd at 0.
            break;
        }
    }
    return gif;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    // The temporary stream closes at the end of the statement, so the file is flushed and closed
    // before the function returns.
    std::ofstream(path, std::ios::binary) << contents;
}

} // namespace velmarin::testing

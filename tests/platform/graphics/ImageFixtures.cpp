#include "ImageFixtures.h"

#include "support/TemporaryFolder.h"

#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sstream>

namespace velmarin::testing {

void makeImage(const std::string& path, const std::string& source, const std::string& extra)
{
    std::string command = "ffmpeg -v error -y -f lavfi -i '" + source + "' -frames:v 1 -update 1 " + extra + " '"
        + path + "' </dev/null";
    ASSERT_EQ(runCommand(command), 0) << command;
}

ImageInfo imageInfo(const std::string& path)
{
    ImageInfo info;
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
    const guint8* p = gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf)
        + x * gdk_pixbuf_get_n_channels(pixbuf);
    Rgba rgba { p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255 };
    g_object_unref(pixbuf);
    return rgba;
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
    std::ofstream(path, std::ios::binary) << contents;
}

} // namespace velmarin::testing

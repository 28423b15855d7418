# What each layer of the tree may include: the one table that the build's layer check
# (cmake/CheckLayers.cmake) reads. Headers of our own are checked through what they include
# in turn, so a module cannot reach FFmpeg through a backend's header either.

# Kinds of header, by the name a file includes. The first pattern that matches names the kind;
# our own headers are named from the tree's root, and `self` (the including file's own folder)
# is tried before all of these.
set(VELMARIN_HEADER_KINDS
  "host/testing=^host/testing/"
  "host=^host/"
  "app=^app/"
  "module=^modules/"
  "platform/testing=^platform/testing/"
  "platform=^platform/"
  "std=^[a-z_]+$"
  "system=^(sys|netinet|arpa|linux)/[a-z_0-9]+\\.h$"
  "system=^(assert|ctype|cxxabi|dirent|dlfcn|errno|execinfo|fcntl|float|fnmatch|ftw|glob|grp|iconv|ifaddrs|inttypes|langinfo|libgen|limits|locale|malloc|math|memory|netdb|poll|pthread|pwd|sched|semaphore|setjmp|signal|spawn|stdarg|stdatomic|stdbool|stddef|stdint|stdio|stdlib|string|strings|syslog|termios|time|unistd|utime|wchar|wctype)\\.h$"
  "intrinsics=^(emmintrin|immintrin|xmmintrin|arm_neon)\\.h$"
  "GLib=^(glib|glib-object|glib-unix|gio/[^/]+|glib/[^/]+|gobject/[^/]+)(\\.h)?$"
  "GTK=^(gtk|gdk)/"
  "GdkPixbuf=^gdk-pixbuf/"
  "cairo=^cairo"
  "JavaScriptCore=^(JavaScriptCore|jsc)/"
  "FFmpeg=^lib(avformat|avcodec|avutil|avfilter|avdevice|swscale|swresample)/"
  "PulseAudio=^pulse/"
  "libcurl=^curl/"
  "TurboJPEG=^turbojpeg\\.h$"
  "libjpeg=^(jpeglib|jerror|jconfig|jmorecfg)\\.h$"
  "spng=^spng\\.h$"
  "zlib=^(zlib|zconf)\\.h$")

# Layers, by folder (`*` is one folder name); a file belongs to the first row whose folder it
# lies in. `self` is that folder itself (for modules/*, the module's own folder only, so no
# module includes another's headers). Tests and benchmarks may reach anything and are not
# checked.
set(VELMARIN_LAYERS
  "app=self host platform std system"
  "host/testing=self host platform platform/testing JavaScriptCore std system"
  "host=self platform JavaScriptCore GLib std system"
  "modules/*=self host platform std system"
  "platform/testing=self platform GLib std system"
  "platform/dispatch=self GLib std system"
  "platform/foundation=self platform GLib libcurl std system"
  "platform/glib=self GLib std system"
  "platform/ffmpeg=self platform FFmpeg std system"
  "platform/ui=self platform GLib GTK std system"
  "platform/graphics=self platform GLib GdkPixbuf cairo TurboJPEG libjpeg spng zlib intrinsics std system"
  "platform/notifications=self platform GLib std system"
  "platform/audio=self platform FFmpeg PulseAudio std system"
  "platform/video=self platform FFmpeg std system"
  "platform/*=self platform std system"
  "platform=self platform std system")

# The folders the check reads, and the files in them.
set(VELMARIN_LAYER_FOLDERS app host modules platform)
set(VELMARIN_LAYER_FILES *.h *.hpp *.c *.cc *.cpp *.in)

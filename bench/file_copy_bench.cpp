// The copy that saveDocuments and pick make (documents::copyIntoPlace: the kernel's copy
// into an unnamed file, synced, named, renamed over the destination, the folder synced),
// beside `cp --reflink=auto` in the same run, on a 4 GiB sparse file (three 4 KiB data
// regions) and a 1 GiB dense one. cp syncs nothing, so `cp + sync` (the copy made durable
// with `sync FILE`) is the peer of equal durability; `kernel copy alone` is our copy step
// without the syncs and the naming. Each row reports the copy's disk use beside the
// source's (`copy_KiB`, `source_KiB`).
//
// The inputs go to $VELMARIN_BENCH_DATA, else ${TMPDIR:-/tmp}/velmarin-bench-data (about
// 1 GiB of disk for the dense file, 2 GiB while a copy stands beside it); the whole file
// system is synced before each iteration, so no earlier copy's writing is measured. On a
// machine whose disk others share, `--benchmark_repetitions=3
// --benchmark_enable_random_interleaving=true` spreads their writing over every row.
#include "modules/documents/FileCopy.h"
#include "platform/foundation/FileCopying.h"
#include "platform/foundation/FileManager.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t MiB = off_t { 1 } << 20;

std::string dataFolder()
{
    std::string folder;
    if (const char* given = getenv("VELMARIN_BENCH_DATA"))
        folder = given;
    else
        folder = platform::temporaryDirectory() + "/velmarin-bench-data";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string sparseFile()
{
    static const std::string path = [] {
        std::string file = dataFolder() + "/sparse-4GiB.bin";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> block(4096, 'd');
        for (off_t at : { off_t { 0 }, 2048 * MiB, 4096 * MiB - 4096 })
            if (fd < 0 || pwrite(fd, block.data(), block.size(), at) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("cannot write " + file);
        close(fd);
        return file;
    }();
    return path;
}

std::string denseFile()
{
    static const std::string path = [] {
        std::string file = dataFolder() + "/dense-1GiB.bin";
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && st.st_size == 1024 * MiB)
            return file;
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> block(MiB);
        for (off_t i = 0; i < 1024; ++i) {
            for (size_t j = 0; j < block.size(); j += 64)
                block[j] = static_cast<char>((i * 1315423911u + j) >> 7);
            if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                throw std::runtime_error("cannot write " + file);
        }
        fsync(fd);
        close(fd);
        return file;
    }();
    return path;
}

long long diskKiB(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) / 2 : -1;
}

void ours(const std::string& source, const std::string& copy)
{
    if (auto failure = documents::copyIntoPlace(platform::FileManager::defaultManager(),
            platform::Url::fileURLWithPath(source), platform::Url::fileURLWithPath(copy)))
        throw std::runtime_error("copy failed: " + failure->localizedDescription.value_or(""));
}

void kernelCopyAlone(const std::string& source, const std::string& copy)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    int failure = 0;
    bool copied = in >= 0 && out >= 0 && platform::copyFileData(in, out, failure);
    close(in);
    close(out);
    if (!copied)
        throw std::runtime_error("kernel copy failed");
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void cp(const std::string& source, const std::string& copy)
{
    run("cp --reflink=auto '" + source + "' '" + copy + "'");
}

void cpAndSync(const std::string& source, const std::string& copy)
{
    run("cp --reflink=auto '" + source + "' '" + copy + "' && sync '" + copy + "' '" + dataFolder() + "'");
}

template <void (*Copy)(const std::string&, const std::string&)>
void copyBenchmark(benchmark::State& state, std::string (*input)())
{
    const std::string source = input();
    const std::string copy = dataFolder() + "/copy.bin";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(copy);
        sync();
        state.ResumeTiming();
        Copy(source, copy);
    }
    state.counters["copy_KiB"] = static_cast<double>(diskKiB(copy));
    state.counters["source_KiB"] = static_cast<double>(diskKiB(source));
    std::filesystem::remove(copy);
}

void registerRows(const char* name, std::string (*input)())
{
    auto rows = {
        std::pair { "copyIntoPlace", &copyBenchmark<ours> },
        std::pair { "kernel copy alone", &copyBenchmark<kernelCopyAlone> },
        std::pair { "cp --reflink=auto", &copyBenchmark<cp> },
        std::pair { "cp + sync", &copyBenchmark<cpAndSync> },
    };
    for (const auto& [row, function] : rows)
        benchmark::RegisterBenchmark((std::string(name) + "/" + row).c_str(), function, input)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
}

} // namespace

int main(int argc, char** argv)
{
    registerRows("sparse 4 GiB", sparseFile);
    registerRows("dense 1 GiB", denseFile);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

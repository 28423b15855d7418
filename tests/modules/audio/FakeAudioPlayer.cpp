/*
 * Implements the fake player's threaded end of playback and the factory that opens fake players.
 * The factory keeps registered files, held-back paths, the list of opened paths and data, and the
 * last player under one mutex. withContentsOfURL records the path, then blocks on a condition
 * variable until that path is released, and only then looks it up, so a test can make one load
 * slow and overtake it with later ones.
 */
#include "FakeAudioPlayer.h"

#include <thread>

namespace audio_testing {

void FakeAudioPlayer::finishOnOutputThread(bool successfully)
{
    // The delegate is called on a new thread that is then joined, so the callback comes from
    // another thread yet has finished when this returns; an expired delegate gets no call.
    std::thread([this, successfully] {
        if (auto delegate = delegate_.lock())
            delegate->audioPlayerDidFinishPlaying(*this, successfully);
    }).join();
}

void FakeAudioPlayerFactory::addFile(const std::string& path, double duration, bool isAudio)
{
    std::lock_guard lock(mutex_);
    files_[path] = File { duration, isAudio };
}

void FakeAudioPlayerFactory::holdBack(const std::string& path)
{
    std::lock_guard lock(mutex_);
    heldBack_[path] = true;
}

void FakeAudioPlayerFactory::release(const std::string& path)
{
    {
        std::lock_guard lock(mutex_);
        heldBack_[path] = false;
    }
    // Notified after the lock is dropped; each waiter rechecks its own path's flag, so releasing
    // one path leaves other held paths waiting.
    released_.notify_all();
}

std::shared_ptr<platform::AudioPlayer> FakeAudioPlayerFactory::withContentsOfURL(const platform::Url& url, platform::Error* error)
{
    std::string path = url.path().value_or("");
    std::unique_lock lock(mutex_);
    // The path is recorded before waiting, so a test can see a held-back load has begun;
    // heldBack_[path] inserts false for unknown paths, so those never wait.
    openedPaths_.push_back(path);
    released_.wait(lock, [&] { return !heldBack_[path]; });
    auto file = files_.find(path);
    // Missing and non-audio paths both return null, with different codes and messages written only
    // when the caller passes an error.
    if (file == files_.end() || !file->second.isAudio) {
        bool missing = file == files_.end();
        if (error)
            *error = platform::Error { platform::OSStatusErrorDomain, missing ? 2003334207 : 1954115647,
                missing ? "The file " + path + " does not exist." : "The file " + path + " is not audio." };
        return nullptr;
    }
    return lastPlayer_ = std::make_shared<FakeAudioPlayer>(path, file->second.duration);
}

std::shared_ptr<platform::AudioPlayer> FakeAudioPlayerFactory::withData(const platform::Data& data, platform::Error* error)
{
    std::lock_guard lock(mutex_);
    openedData_.push_back(data);
    static const std::string magic = "AUDIO";
    // Data counts as audio only when its first five bytes are exactly AUDIO; shorter data fails
    // before comparing. Accepted data always becomes a 3-second player whose source is data.
    if (data.size() < magic.size() || !std::equal(magic.begin(), magic.end(), data.begin())) {
        if (error)
            *error = platform::Error { platform::OSStatusErrorDomain, 1954115647, "The data is not audio." };
        return nullptr;
    }
    return lastPlayer_ = std::make_shared<FakeAudioPlayer>("data", 3.0);
}

std::vector<std::string> FakeAudioPlayerFactory::openedPaths() const
{
    std::lock_guard lock(mutex_);
    return openedPaths_;
}

std::vector<platform::Data> FakeAudioPlayerFactory::openedData() const
{
    std::lock_guard lock(mutex_);
    return openedData_;
}

std::shared_ptr<FakeAudioPlayer> FakeAudioPlayerFactory::lastPlayer() const
{
    std::lock_guard lock(mutex_);
    return lastPlayer_;
}

} // namespace audio_testing

/*
 * `ManualPlaybackClock` moves time only on `advance` and counts `wake` calls. Every change is
 * announced on one condition variable that wakes both blocked `waitUntil` callers and
 * `waitForWaiting`. Each blocked caller is listed with its deadline, so a test can wait until
 * outputs block before advancing. `FakeAudioPlayer` plays nothing, records each call under its
 * mutex, and reports the end of playback from a thread of its own. `FakeAudioPlayerFactory` serves
 * registered paths or data beginning with "AUDIO", records what was opened, can block a path's
 * load until released, and keeps the last player it made.
 */
#include "platform/testing/AudioPlayerTesting.h"

#include <algorithm>
#include <thread>

namespace platform::testing {

double ManualPlaybackClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

uint64_t ManualPlaybackClock::wakes() const
{
    std::lock_guard lock(mutex_);
    return wakes_;
}

void ManualPlaybackClock::waitUntil(double deadline, uint64_t wakesSeen)
{
    std::unique_lock lock(mutex_);
    // The caller passes the wake count it last read, so a `wake` that came in between makes this
    // return at once instead of blocking.
    if (now_ >= deadline || wakes_ != wakesSeen)
        return;
    // The waiter is listed and announced so `waitForWaiting` can count it; the list iterator stays
    // valid while other waiters come and go.
    auto entry = waiting_.emplace(waiting_.end(), deadline, wakesSeen);
    changed_.notify_all();
    // With deadline 2.0 and now 1.5, `advance(0.5)` makes now 2.0, which ends the wait; any `wake`
    // ends it too.
    changed_.wait(lock, [&] { return now_ >= deadline || wakes_ != wakesSeen; });
    waiting_.erase(entry);
}

bool ManualPlaybackClock::waitForWaiting(size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(mutex_);
    // A waiter whose wait is already over does not count, even before it has woken.
    auto stillWaiting = [&] {
        // With deadlines 1.0 and 3.0 and now advanced to 1.0, only the second waiter counts, so a
        // wait for two times out.
        return static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                   [&](const auto& w) { return now_ < w.first && wakes_ == w.second; }))
            >= count;
    };
    // Returns the predicate's last result, false when fewer waiters were blocked at the timeout.
    return changed_.wait_for(lock, deadline, stillWaiting);
}

void ManualPlaybackClock::wake()
{
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
    }
    changed_.notify_all();
}

void ManualPlaybackClock::advance(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }
    changed_.notify_all();
}

ClockedNullOutputFactory::ClockedNullOutputFactory(std::shared_ptr<PlaybackClock> clock)
    : clock_(std::move(clock))
{
}

std::unique_ptr<AudioOutput> ClockedNullOutputFactory::makeOutput(const AudioFormat& format)
{
    return makeNullAudioOutput(format, clock_);
}

FakeAudioPlayer::FakeAudioPlayer(std::string source, double duration)
    : source(std::move(source))
    , duration_(duration)
{
}

void FakeAudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void FakeAudioPlayer::note(std::string call)
{
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

bool FakeAudioPlayer::prepareToPlay()
{
    note("prepare");
    return true;
}

bool FakeAudioPlayer::play()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("play");
    playing_ = true;
    return true;
}

void FakeAudioPlayer::pause()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("pause");
    playing_ = false;
}

void FakeAudioPlayer::stop()
{
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("stop");
        playing_ = false;
    }
    // Called with the lock released, so `onStop` may call back into this player without
    // deadlocking on the non-recursive mutex.
    if (onStop)
        onStop();
}

bool FakeAudioPlayer::isPlaying() const
{
    std::lock_guard lock(mutex_);
    return playing_;
}

double FakeAudioPlayer::currentTime() const
{
    std::lock_guard lock(mutex_);
    return time_;
}

void FakeAudioPlayer::setCurrentTime(double seconds)
{
    std::lock_guard lock(mutex_);
    calls_.push_back("seek " + std::to_string(seconds));
    time_ = seconds;
}

double FakeAudioPlayer::duration() const
{
    return duration_;
}

void FakeAudioPlayer::finishOnOutputThread(bool successfully)
{
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The locked `shared_ptr` keeps the delegate alive for the call; an expired delegate means
        // nothing is reported.
        delegate = delegate_.lock();
    }
    if (!delegate)
        return;
    // The join returns only after the callback has run on the other thread, which also keeps the
    // by-reference captures valid.
    std::thread([&] { delegate->audioPlayerDidFinishPlaying(*this, successfully); }).join();
}

std::vector<std::string> FakeAudioPlayer::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeAudioPlayerFactory::addFile(const std::string& path, double duration, bool isAudio)
{
    std::lock_guard lock(mutex_);
    // Registering a path again replaces its length and kind.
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
    released_.notify_all();
}

std::shared_ptr<AudioPlayer> FakeAudioPlayerFactory::withContentsOfURL(const Url& url, Error* error)
{
    // A URL without a path is looked up as the empty path.
    std::string path = url.path().value_or("");
    std::unique_lock lock(mutex_);
    // Recorded before any wait, so a test sees the attempt while the path is held back.
    openedPaths_.push_back(path);
    // Waiting releases the mutex, letting `release` and other calls proceed; `operator[]` adds a
    // false entry for a path never held back.
    released_.wait(lock, [&] { return !heldBack_[path]; });
    auto file = files_.find(path);
    // A missing path and a non-audio file get different error codes; no player is made and
    // `lastPlayer_` keeps its value.
    if (file == files_.end() || !file->second.isAudio) {
        bool missing = file == files_.end();
        if (error)
            *error = Error { OSStatusErrorDomain, missing ? 2003334207 : 1954115647,
                missing ? "The file " + path + " does not exist." : "The file " + path + " is not audio." };
        return nullptr;
    }
    // Each successful open replaces the player `lastPlayer` returns.
    return lastPlayer_ = std::make_shared<FakeAudioPlayer>(path, file->second.duration);
}

std::shared_ptr<AudioPlayer> FakeAudioPlayerFactory::withData(const Data& data, Error* error)
{
    std::lock_guard lock(mutex_);
    openedData_.push_back(data);
    static const std::string magic = "AUDIO";
    // Data shorter than the five-byte prefix fails before any comparison.
    if (data.size() < magic.size() || !std::equal(magic.begin(), magic.end(), data.begin())) {
        if (error)
            *error = Error { OSStatusErrorDomain, 1954115647, "The data is not audio." };
        return nullptr;
    }
    return lastPlayer_ = std::make_shared<FakeAudioPlayer>("data", 3.0);
}

std::vector<std::string> FakeAudioPlayerFactory::openedPaths() const
{
    std::lock_guard lock(mutex_);
    return openedPaths_;
}

std::vector<Data> FakeAudioPlayerFactory::openedData() const
{
    std::lock_guard lock(mutex_);
    return openedData_;
}

std::shared_ptr<FakeAudioPlayer> FakeAudioPlayerFactory::lastPlayer() const
{
    std::lock_guard lock(mutex_);
    return lastPlayer_;
}

} // namespace platform::testing

#include "platform/testing/AudioPlayerTesting.h"

#include <algorithm>
#include <sstream>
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
    if (now_ >= deadline || wakes_ != wakesSeen)
        return;
    auto entry = waiting_.emplace(waiting_.end(), deadline, wakesSeen);
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline || wakes_ != wakesSeen; });
    waiting_.erase(entry);
}

bool ManualPlaybackClock::waitForWaiting(size_t count, std::chrono::milliseconds deadline)
{
    std::unique_lock lock(mutex_);
    // A waiter whose wait is already over does not count, even before it has woken.
    auto stillWaiting = [&] {
        return static_cast<size_t>(std::count_if(waiting_.begin(), waiting_.end(),
                   [&](const auto& w) { return now_ < w.first && wakes_ == w.second; }))
            >= count;
    };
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

FakeAudioPlayer::FakeAudioPlayer(double duration)
    : duration_(duration)
{
}

void FakeAudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool FakeAudioPlayer::prepareToPlay()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("prepareToPlay");
    return true;
}

bool FakeAudioPlayer::play()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("play");
    if (playResult_) {
        playing_ = true;
        stopped_ = false;
    }
    return playResult_;
}

void FakeAudioPlayer::pause()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("pause");
    playing_ = false;
}

void FakeAudioPlayer::stop()
{
    std::lock_guard lock(mutex_);
    calls_.push_back("stop");
    playing_ = false;
    stopped_ = true;
}

bool FakeAudioPlayer::isPlaying() const
{
    std::lock_guard lock(mutex_);
    return playing_;
}

double FakeAudioPlayer::currentTime() const
{
    std::lock_guard lock(mutex_);
    return position_;
}

void FakeAudioPlayer::setCurrentTime(double seconds)
{
    std::lock_guard lock(mutex_);
    std::ostringstream call;
    call << "setCurrentTime " << seconds;
    calls_.push_back(call.str());
    seeks_.push_back(seconds);
    position_ = seconds;
}

double FakeAudioPlayer::duration() const
{
    std::lock_guard lock(mutex_);
    return duration_;
}

void FakeAudioPlayer::setPosition(double seconds)
{
    std::lock_guard lock(mutex_);
    position_ = seconds;
}

void FakeAudioPlayer::setDuration(double seconds)
{
    std::lock_guard lock(mutex_);
    duration_ = seconds;
}

void FakeAudioPlayer::setPlayResult(bool result)
{
    std::lock_guard lock(mutex_);
    playResult_ = result;
}

bool FakeAudioPlayer::finish(bool successfully, FinishDelivery delivery)
{
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ && delivery == FinishDelivery::UnlessStopped)
            return false;
        playing_ = false;
        delegate = delegate_.lock();
    }
    if (!delegate)
        return false;
    std::thread callbackThread([&] {
        {
            std::lock_guard lock(mutex_);
            finishThread_ = std::this_thread::get_id();
        }
        delegate->audioPlayerDidFinishPlaying(*this, successfully);
    });
    callbackThread.join();
    return true;
}

std::vector<std::string> FakeAudioPlayer::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<double> FakeAudioPlayer::seeks() const
{
    std::lock_guard lock(mutex_);
    return seeks_;
}

bool FakeAudioPlayer::wasStopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool FakeAudioPlayer::hasDelegate() const
{
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
}

std::optional<std::thread::id> FakeAudioPlayer::finishThread() const
{
    std::lock_guard lock(mutex_);
    return finishThread_;
}

std::shared_ptr<AudioPlayer> FakeAudioPlayerFactory::withContentsOfURL(const Url& url, Error* error)
{
    return create(Request { url, std::nullopt }, error);
}

std::shared_ptr<AudioPlayer> FakeAudioPlayerFactory::withData(const Data& data, Error* error)
{
    return create(Request { std::nullopt, data }, error);
}

std::shared_ptr<AudioPlayer> FakeAudioPlayerFactory::create(Request request, Error* error)
{
    std::function<void(const Request&)> hook;
    {
        std::lock_guard lock(mutex_);
        hook = beforeCreate_;
    }
    if (hook)
        hook(request);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    std::optional<Failure> failure;
    if (!failures_.empty()) {
        failure = std::move(failures_.front());
        failures_.erase(failures_.begin());
    }
    if (failure && failure->error && error)
        *error = *failure->error;
    if (failure && !failure->withPlayer)
        return nullptr;
    auto player = std::make_shared<FakeAudioPlayer>(duration_);
    players_.push_back(player);
    return player;
}

void FakeAudioPlayerFactory::setDuration(double seconds)
{
    std::lock_guard lock(mutex_);
    duration_ = seconds;
}

void FakeAudioPlayerFactory::failNext(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    failures_.push_back(Failure { std::move(error), false });
}

void FakeAudioPlayerFactory::failNextWithPlayer(Error error)
{
    std::lock_guard lock(mutex_);
    failures_.push_back(Failure { std::move(error), true });
}

void FakeAudioPlayerFactory::setBeforeCreate(std::function<void(const Request&)> hook)
{
    std::lock_guard lock(mutex_);
    beforeCreate_ = std::move(hook);
}

std::vector<FakeAudioPlayerFactory::Request> FakeAudioPlayerFactory::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::shared_ptr<FakeAudioPlayer>> FakeAudioPlayerFactory::players() const
{
    std::lock_guard lock(mutex_);
    return players_;
}

std::shared_ptr<FakeAudioPlayer> FakeAudioPlayerFactory::lastPlayer() const
{
    std::lock_guard lock(mutex_);
    return players_.empty() ? nullptr : players_.back();
}

} // namespace platform::testing

// A capture device whose user takes their time: each request waits until the test grants
// it, then is answered on a framework thread, as the real one answers.
#pragma once

#include "platform/audio/CaptureDevice.h"
#include "platform/dispatch/GlobalQueue.h"

#include <functional>
#include <mutex>
#include <vector>

namespace platform::testing {

class HeldCaptureDevice final : public CaptureDevice {
public:
    void requestAccessForAudio(std::function<void(bool granted)> completion) override
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(completion));
    }

    size_t waiting() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

    // Answers every request made so far.
    void answerAll(bool granted)
    {
        std::vector<std::function<void(bool)>> answering;
        {
            std::lock_guard lock(mutex_);
            answering.swap(waiting_);
        }
        for (auto& completion : answering) {
            dispatch::globalQueue(dispatch::QualityOfService::Utility).async([completion = std::move(completion), granted] {
                completion(granted);
            });
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void(bool)>> waiting_;
};

} // namespace platform::testing

// A capture device whose user refuses microphone access. Like the real one it answers on
// a framework thread, and it remembers which.
#pragma once

#include "platform/audio/CaptureDevice.h"
#include "platform/dispatch/GlobalQueue.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::testing {

class RefusingCaptureDevice final : public CaptureDevice {
public:
    void requestAccessForAudio(std::function<void(bool granted)> completion) override
    {
        dispatch::globalQueue(dispatch::QualityOfService::Utility).async([answer = answer_, completion = std::move(completion)] {
            {
                std::lock_guard lock(answer->mutex);
                answer->thread = std::this_thread::get_id();
            }
            completion(false);
        });
    }

    std::optional<std::thread::id> answeredOn() const
    {
        std::lock_guard lock(answer_->mutex);
        return answer_->thread;
    }

private:
    // Shared with pending answers, which may outlive the device.
    struct Answer {
        std::mutex mutex;
        std::optional<std::thread::id> thread;
    };
    std::shared_ptr<Answer> answer_ = std::make_shared<Answer>();
};

} // namespace platform::testing

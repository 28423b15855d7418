// Recorders that fail the ways only a fault produces: creation that reports an error (or
// gives nothing without one), a recorder whose `record` refuses, and creation that raises
// the platform's exception.
//
// Thread contract: as the recorder it stands for, main thread only.
#pragma once

#include "platform/audio/AudioRecorder.h"
#include "platform/foundation/Exception.h"

#include <optional>

namespace platform::testing {

// A recorder that never starts; it counts what it was asked to do.
class RefusingRecorder final : public AudioRecorder {
public:
    explicit RefusingRecorder(Url url)
        : url_(std::move(url))
    {
    }
    void setDelegate(std::weak_ptr<AudioRecorderDelegate>) override { }
    bool prepareToRecord() override { return true; }
    bool record() override
    {
        ++recordCalls;
        return false;
    }
    void pause() override { }
    void stop() override { ++stopCalls; }
    bool isRecording() const override { return false; }
    double currentTime() const override { return 0; }
    Url url() const override { return url_; }

    int recordCalls = 0;
    int stopCalls = 0;

private:
    Url url_;
};

class FailingRecorderFactory final : public AudioRecorderFactory {
public:
    enum class Failure { ReportsError, GivesNothing, RecorderRefuses, ErrorWithRecorder, Raises };

    explicit FailingRecorderFactory(Failure failure, std::optional<Error> error = std::nullopt,
        std::optional<std::string> reason = std::nullopt)
        : failure_(failure)
        , error_(std::move(error))
        , reason_(std::move(reason))
    {
    }

    std::shared_ptr<AudioRecorder> make(const Url& url, const Dictionary&, Error* error) override
    {
        switch (failure_) {
        case Failure::ReportsError:
            if (error && error_)
                *error = *error_;
            return nullptr;
        case Failure::GivesNothing:
            return nullptr;
        case Failure::RecorderRefuses:
            return lastRecorder = std::make_shared<RefusingRecorder>(url);
        case Failure::ErrorWithRecorder:
            if (error && error_)
                *error = *error_;
            return lastRecorder = std::make_shared<RefusingRecorder>(url);
        case Failure::Raises:
            throw Exception(reason_);
        }
        return nullptr;
    }

    std::shared_ptr<RefusingRecorder> lastRecorder;

private:
    Failure failure_;
    std::optional<Error> error_;
    std::optional<std::string> reason_;
};

} // namespace platform::testing

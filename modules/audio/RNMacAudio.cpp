/*
 * Registers the module's promise methods and its event names, keeps the listener flag the host's
 * hooks set, and emits state changes from the main thread. The flag is written by the hooks and
 * read on the main thread before each emit.
 */
#include "modules/audio/RNMacAudio.h"

#include "platform/dispatch/MainQueue.h"

#include <cassert>

void RNMacAudio::describe(host::ModuleDefinition<RNMacAudio>& module)
{
    // Each exported name is bound to the member of the same name, which the host enters on its
    // method queue.
    module.promise("startRecording", &RNMacAudio::startRecording)
        .promise("stopRecording", &RNMacAudio::stopRecording)
        .promise("pauseRecording", &RNMacAudio::pauseRecording)
        .promise("resumeRecording", &RNMacAudio::resumeRecording)
        .promise("startPlayback", &RNMacAudio::startPlayback)
        .promise("pausePlayback", &RNMacAudio::pausePlayback)
        .promise("resumePlayback", &RNMacAudio::resumePlayback)
        .promise("stopPlayback", &RNMacAudio::stopPlayback)
        .promise("seekToTime", &RNMacAudio::seekToTime);
}

HOST_EXPORT_MODULE(RNMacAudio)

std::vector<std::string> RNMacAudio::eventNames() const
{
    return { "playerProgress", "playerStateChanged" };
}

// The hooks only track the flag: playing, recording and the timer go on regardless.
void RNMacAudio::firstListenerAdded()
{
    hasListeners = true;
}

void RNMacAudio::lastListenerRemoved()
{
    hasListeners = false;
}

std::shared_ptr<RNMacAudio> RNMacAudio::protectedThis()
{
    // shared_from_this requires the module to be owned by a shared pointer already; the steps
    // capture the result to keep the module alive until they have run.
    return std::static_pointer_cast<RNMacAudio>(shared_from_this());
}

void RNMacAudio::emitState(const std::string& state)
{
    assert(platform::dispatch::isMainThread());
    // With no listener a state change is dropped, not held for a later listener.
    if (!hasListeners)
        return;
    emitEvent("playerStateChanged", platform::Dictionary { { "state", state } });
}

RNMacAudio::Snapshot RNMacAudio::snapshotOnMain() const
{
    assert(platform::dispatch::isMainThread());
    // Copies the shared pointers, so the test keeps these objects even if the module replaces them
    // afterwards.
    return Snapshot { recorder, recordingPath, player, progressTimer };
}

// Records two seconds of voice with a pause in the middle, then prints the file's path.
// Without a sound server the start is refused, and the demonstration is skipped.
demonstrations.push({
  name: 'audio recording',
  run: async () => {
    const audio = Host.modules.RNMacAudio;
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    let started;
    try {
      started = await audio.startRecording({});
    } catch (error) {
      if (error.code === 'RECORDER_INIT_FAILED' && /sound server/i.test(error.message)) skip('no sound server');
      throw error;
    }
    console.log('recording to', started.path);
    await wait(1000);
    await audio.pauseRecording();
    console.log('recording paused');
    await wait(500);
    await audio.resumeRecording();
    console.log('recording resumed');
    await wait(1000);
    const stopped = await audio.stopRecording();
    console.log('recorded', stopped.filePath);
    // The playback demonstration plays it.
    globalThis.voiceRecordingPath = stopped.filePath;
  },
});

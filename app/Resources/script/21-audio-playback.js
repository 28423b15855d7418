// Plays the recording that the recording demonstration made, printing the player's states
// and a few progress events; seeks, pauses, resumes and stops. Skipped when there is no
// recording to play.
demonstrations.push({
  name: 'audio playback',
  run: async () => {
    const path = globalThis.voiceRecordingPath;
    if (!path) skip('no recording');
    const audio = Host.modules.RNMacAudio;
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    let progressToShow = 3;
    const states = Host.addListener('RNMacAudio', 'playerStateChanged', (body) => console.log('player state:', body.state));
    const progress = Host.addListener('RNMacAudio', 'playerProgress', (body) => {
      if (progressToShow <= 0) return;
      progressToShow -= 1;
      console.log(`progress: ${body.currentTimeMs.toFixed(1)} ms of ${body.durationMs.toFixed(1)} ms`);
    });
    try {
      await audio.startPlayback(path);
      await wait(400);
      await audio.seekToTime(0.2);
      console.log('sought back to 0.2 s');
      progressToShow = 2;
      await wait(250);
      await audio.pausePlayback();
      await wait(300);
      await audio.resumePlayback();
      await wait(300);
      await audio.stopPlayback();
    } finally {
      states.remove();
      progress.remove();
    }
  },
});

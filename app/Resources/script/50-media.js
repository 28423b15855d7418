// Scales the sample picture down to a JPEG and takes a thumbnail of the sample video, then
// prints where they went. The samples ship in the bundle's Resources/samples folder.
demonstrations.push({
  name: 'image compression and video thumbnail',
  run: async () => {
    const media = Host.modules.RNMacImageThumb;
    const samples = `${Host.resourcePath}/samples`;

    const jpeg = await media.compress(`${samples}/sample-image.jpg`, 400, 400, 0.7);
    console.log('compressed image written to', jpeg);

    const thumbnail = await media.createVideoThumbnail(`file://${samples}/sample-video.mp4`, 1500);
    console.log('video thumbnail', thumbnail.width, 'x', thumbnail.height, 'of a',
      thumbnail.durationSec.toFixed(2), 's video, written to', thumbnail.path);
  },
});

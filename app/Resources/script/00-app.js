// Velmarin's default script: registers the application, reports what it can reach and
// the URLs it is given, then runs each module's demonstration in turn. Later files of the
// bundle push their demonstrations onto `demonstrations`.
globalThis.demonstrations = [];

// A demonstration that needs what this machine lacks (a sound server, a session bus) ends
// with `skip('no sound server')`: it is reported as skipped, not as failed.
globalThis.skip = (reason) => {
  const error = new Error(reason);
  error.skipped = true;
  throw error;
};

Host.registerApplication('Velmarin', async (initialProperties) => {
  console.log('Velmarin is running with initial properties', JSON.stringify(initialProperties));
  console.log('modules:', Object.keys(Host.modules).join(', '));
  console.log('launch URL:', await Host.urls.getLaunchURL());
  Host.urls.addListener((url) => console.log('URL event:', url));

  for (const demonstration of demonstrations) {
    console.log(`== ${demonstration.name}`);
    try {
      await demonstration.run();
      console.log(`== ${demonstration.name}: done`);
    } catch (error) {
      if (error && error.skipped) {
        console.log(`== ${demonstration.name}: skipped: ${error.message}`);
      } else {
        console.log(`== ${demonstration.name}: failed:`, error && error.code ? error.code : '', error && error.message);
      }
    }
  }
  console.log('demonstrations finished');
  if (Host.headless) Host.quit(0);
});

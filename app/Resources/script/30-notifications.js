// Asks for notification permission, shows an ordinary notification and an incoming-call
// notification with Answer and Decline, and prints what the user chooses for a few
// seconds. Without a notification service (no session bus, no notification server) the
// permission request fails, and the demonstration is skipped.
demonstrations.push({
  name: 'notifications',
  run: async () => {
    const notifications = Host.modules.RNMacNotifications;
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    let granted;
    try {
      granted = await notifications.requestPermission();
    } catch (error) {
      if (error.code === 'PERMISSION_FAILED') skip(`no notification service (${error.message})`);
      throw error;
    }
    console.log('notification permission granted:', granted);
    if (!granted) return;

    const actions = Host.addListener('RNMacNotifications', 'callNotificationAction', (body) =>
      console.log(`call action: ${body.action} for call ${body.callId} (${body.actionId})`));
    try {
      const shown = await notifications.displayNotification({
        title: 'Velmarin',
        body: 'This is an ordinary notification.',
      });
      console.log('ordinary notification shown:', shown);

      const callId = `demo-call-${Date.now()}`;
      const rang = await notifications.displayNotification({
        id: callId,
        title: 'Incoming call',
        subtitle: 'Velmarin demonstration',
        body: 'Answer or decline to see the event.',
        categoryId: 'VELMARIN_INCOMING_CALL',
        data: { callId },
      });
      console.log('incoming-call notification shown:', rang);

      await wait(Host.headless ? 500 : 5000);
      notifications.cancelNotification(callId);
      console.log('incoming-call notification removed');
    } finally {
      actions.remove();
    }
  },
});

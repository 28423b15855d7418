// Document open and save. With a display, the person picks files (copies arrive in the
// caches folder "picked-files") and saves the first one to a place of their choosing.
// Headless, nobody can answer a panel: the open panel closes as cancelled, and the
// rejection is printed.
demonstrations.push({
  name: 'documents',
  run: async () => {
    const documents = Host.modules.RNMacDocumentPicker;

    if (Host.headless) {
      try {
        await documents.pick({});
        console.log('documents: the headless open panel was confirmed, which it never should be');
      } catch (error) {
        console.log('documents: open panel without a display:', error.code, '-', error.message);
      }
      return;
    }

    let picked;
    try {
      picked = await documents.pick({ allowMultiSelection: true });
    } catch (error) {
      console.log('documents: pick', error.code, '-', error.message);
      return;
    }
    for (const file of picked) {
      console.log(`picked ${file.name} (${file.type}, ${file.size} bytes) copied to ${file.uri}`);
    }
    if (picked.length === 0) return;

    try {
      const [saved] = await documents.saveDocuments({ sourceUris: [picked[0].uri] });
      console.log('saved', picked[0].name, 'to', saved);
    } catch (error) {
      console.log('documents: save', error.code, '-', error.message);
    }
  },
});

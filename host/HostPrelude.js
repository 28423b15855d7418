// The script's view of the host: the `Host` global, console, timers and queueMicrotask,
// built on the native functions the runtime passes in as `native`.
(function (global, native) {
  'use strict';
  const format = (args) => args.map((a) => {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return a.stack ? `${a}\n${a.stack}` : String(a);
    try { const s = JSON.stringify(a); return s === undefined ? String(a) : s; } catch (e) { return String(a); }
  }).join(' ');
  const console = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    console[level] = (...args) => native.log(level, format(args));
  }
  global.console = console;

  global.setTimeout = (fn, ms, ...args) => native.setTimer(() => fn(...args), Number(ms), false);
  global.setInterval = (fn, ms, ...args) => native.setTimer(() => fn(...args), Number(ms), true);
  global.clearTimeout = (id) => native.clearTimer(Number(id));
  global.clearInterval = (id) => native.clearTimer(Number(id));
  global.queueMicrotask = (fn) => {
    Promise.resolve().then(() => { try { fn(); } catch (e) { native.reportError(e); } });
  };

  const modules = {};
  for (const name of native.moduleNames()) {
    let cached;
    Object.defineProperty(modules, name, {
      enumerable: true,
      get() {
        if (cached) return cached;
        const info = native.moduleInfo(name);
        const object = {};
        // Each method is called by the number the host gave it, with the script's own
        // arguments.
        for (const [method, kind, token] of info.methods) {
          object[method] = kind === 'promise'
            ? (...args) => native.callPromise(token, ...args)
            : (...args) => { native.callPlain(token, ...args); };
        }
        cached = Object.freeze(object);
        return cached;
      },
    });
  }

  const applications = new Map();
  const subscription = (remove) => ({ remove });

  global.Host = Object.freeze({
    modules: Object.freeze(modules),
    headless: native.headless,
    resourcePath: native.resourcePath,
    addListener(module, event, listener) {
      if (typeof listener !== 'function') throw new TypeError('Host.addListener needs a function');
      const name = String(module);
      const id = native.addListener(name, String(event), listener);
      return subscription(() => native.removeListener(id, name));
    },
    registerApplication(name, run) {
      if (typeof run !== 'function') throw new TypeError('Host.registerApplication needs a function');
      applications.set(String(name), run);
    },
    urls: Object.freeze({
      getLaunchURL() { return Promise.resolve(native.launchURL()); },
      addListener(listener) {
        if (typeof listener !== 'function') throw new TypeError('Host.urls.addListener needs a function');
        const id = native.addUrlListener(listener);
        return subscription(() => native.removeUrlListener(id));
      },
    }),
    quit(code) { native.quit(code); },
  });

  return {
    // Called by the runtime to start the registered application.
    runApplication(name, properties) {
      const run = applications.get(name);
      if (!run) throw new Error(`Application "${name}" has not been registered`);
      const result = run(properties);
      if (result && typeof result.then === 'function') {
        result.then(undefined, (e) => native.reportError(e));
      }
    },
    // Called by the runtime with [settle, value, settle, value, ...]: every promise that
    // is ready, in one entry into the engine.
    settle(list) {
      for (let i = 0; i < list.length; i += 2) list[i](list[i + 1]);
    },
  };
})

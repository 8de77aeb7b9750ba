// The page side of the bridge. The shell injects it at document start into the top frame of the
// program's own pages and calls it with the window's label. It defines one frozen object,
// window.__TALVEX_IPC__; the native side checks every message's origin again by itself.
(function (label) {
  'use strict';
  if (window.top !== window) return;
  if (window.location.protocol !== 'talvex-app:' || window.location.host !== 'localhost') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.talvex;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__TALVEX_IPC__')) return;
  // Taken now, before any page script could replace it.
  var post = channel.postMessage.bind(channel);
  var callbacks = new Map();
  var nextId = 1;

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function dispatch(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(data);
    } catch (e) {
      console.error(e);
    }
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(
      function (text) {
        var envelope = JSON.parse(text);
        if (envelope.ok) return envelope.value;
        throw envelope.error;
      },
      function (e) {
        throw String(e);
      });
  }

  Object.defineProperty(window, '__TALVEX_IPC__', {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      __dispatch: dispatch,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})

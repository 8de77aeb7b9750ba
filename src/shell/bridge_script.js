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
    // The native side answers with the text of an envelope {ok, value | error}, carried as the
    // rejection's message (it holds no script context to make a value in). Any other rejection
    // is the engine's own.
    return post(message).then(
      function (text) {
        return settle(text, text);
      },
      function (e) {
        return settle(typeof e === 'string' ? e : e && e.message, e);
      });
  }

  function settle(text, otherwise) {
    var envelope;
    try {
      envelope = JSON.parse(text);
    } catch (ignored) {
      envelope = null;
    }
    if (!envelope || typeof envelope !== 'object' || typeof envelope.ok !== 'boolean') {
      throw String(otherwise);
    }
    if (envelope.ok) return envelope.value;
    throw envelope.error;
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

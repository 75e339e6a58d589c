// The page's door to the core, injected at document start into the top frame of our own page.
//
//   window.__QUORVEL__.invoke(name, args)   -> Promise of the command's result; rejects with the
//                                              core's error text (a plain string)
//   window.__QUORVEL__.listen(event, fn)    -> Promise of a listener id; fn gets each payload
//   window.__QUORVEL__.unlisten(event, id)  -> Promise; stops that listener
(function () {
  "use strict";
  if (window.top !== window || window.__QUORVEL__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  if (!channel) return;

  var listeners = new Map(); // event name -> Map(id -> handler)
  var nextId = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return channel.postMessage(message).then(
      function (reply) {
        var answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      },
      function (e) {
        throw errorText(e);
      }
    );
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: handler is not a function");
    var name = String(event);
    var id = nextId++;
    // Registered before the core confirms, so an event that follows the confirmation at once is
    // not missed.
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      function () {
        return id;
      },
      function (e) {
        var set = listeners.get(name);
        if (set) set.delete(id);
        throw e;
      }
    );
  }

  function unlisten(event, id) {
    var name = String(event);
    var set = listeners.get(name);
    if (set) {
      set.delete(id);
      if (set.size === 0) listeners.delete(name);
    }
    return invoke("plugin:event|unlisten", { event: name, eventId: id });
  }

  // Called by the core with each event; every listener of the name gets the payload.
  function deliver(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set.values()).forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        console.error("[bridge] listener of " + name + " failed:", e);
      }
    });
  }

  Object.defineProperty(window, "__QUORVEL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__QUORVEL_DELIVER__", {
    value: deliver,
    writable: false,
    configurable: false,
  });
})();

// The page's door to the core, injected at document start into the top frame of our own page.
//
//   window.__QUORVEL__.invoke(name, args)   -> Promise of the command's result; rejects with the
//                                              core's error text (a plain string)
//   window.__QUORVEL__.listen(event, fn)    -> Promise of a listener id; fn gets each payload
//   window.__QUORVEL__.unlisten(event, id)  -> Promise; stops that listener
//
// The core's message handler is not in this script world: only bridge_world.js, which the shell
// injects into an isolated world of the top frame alone, can post to it, so no script of any
// frame can reach a command directly. The two scripts speak through events on this document,
// which scripts of other frames cannot reach: "quorvel:call" carries "<id>\n<message>" there,
// "quorvel:reply" brings back "<id>\n" + "r" and the core's reply, or "e" and an error text.
(function () {
  "use strict";
  if (window.top !== window || window.__QUORVEL__) return;

  var listeners = new Map(); // event name -> Map(id -> handler)
  var nextId = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  var calls = new Map(); // call id -> {resolve, reject}
  var nextCall = 1;

  document.addEventListener("quorvel:reply", function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var cut = text.indexOf("\n");
    var id = Number(text.slice(0, cut));
    var call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    if (text.charAt(cut + 1) === "r") call.resolve(text.slice(cut + 2));
    else call.reject(text.slice(cut + 2));
  });

  function post(message) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      calls.set(id, { resolve: resolve, reject: reject });
      var call = new CustomEvent("quorvel:call", { detail: id + "\n" + message, cancelable: true });
      // The other side takes a call by cancelling its event, at once.
      if (document.dispatchEvent(call)) {
        calls.delete(id);
        reject("the core's bridge is not available");
      }
    });
  }

  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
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

/* Object functions the engine lacks: getOwnPropertyDescriptors (ES2017)
   and fromEntries (ES2019). Added when one of those names is used; each
   only where missing. */
(function () {
  function define(name, fn) {
    if (!Object[name]) Object.defineProperty(Object, name, { configurable: true, writable: true, value: fn });
  }
  define("getOwnPropertyDescriptors", function (obj) {
    var o = Object(obj), out = {};
    var keys = Object.getOwnPropertyNames(o);
    if (Object.getOwnPropertySymbols) keys = keys.concat(Object.getOwnPropertySymbols(o));
    for (var i = 0; i < keys.length; i++) {
      var d = Object.getOwnPropertyDescriptor(o, keys[i]);
      if (d !== undefined) out[keys[i]] = d;
    }
    return out;
  });
  // defineProperty, not assignment: a key "__proto__" is an own property.
  function add(out, entry) {
    if (Object(entry) !== entry) throw new TypeError("Object.fromEntries: entry " + entry + " is not an object");
    Object.defineProperty(out, entry[0], { configurable: true, enumerable: true, writable: true, value: entry[1] });
  }
  define("fromEntries", function (entries) {
    if (entries == null) throw new TypeError("Object.fromEntries: " + entries + " is not iterable");
    var out = {};
    var iter = typeof Symbol !== "undefined" && Symbol.iterator ? entries[Symbol.iterator] : undefined;
    if (typeof iter === "function") {
      var it = iter.call(entries), step;
      while (!(step = it.next()).done) add(out, step.value);
    } else {
      for (var i = 0, n = Object(entries).length >>> 0; i < n; i++) add(out, entries[i]);
    }
    return out;
  });
})();

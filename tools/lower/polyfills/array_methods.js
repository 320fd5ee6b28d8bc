/* Array methods the engine lacks: flat and flatMap (ES2019), and the
   iterators keys, values and entries (ES2015). Added when one of those
   names is called; each only where missing. */
(function () {
  function define(name, fn) {
    if (!Array.prototype[name]) {
      Object.defineProperty(Array.prototype, name, { configurable: true, writable: true, value: fn });
    }
  }
  function len(o) { return Math.min(Math.max(Math.floor(Number(o.length)) || 0, 0), 9007199254740991); }
  // Holes are skipped, as the standard's flat does.
  function flatten(out, list, depth) {
    for (var i = 0, n = len(list); i < n; i++) {
      if (!(i in list)) continue;
      var v = list[i];
      if (depth > 0 && Array.isArray(v)) flatten(out, v, depth - 1);
      else out.push(v);
    }
    return out;
  }
  define("flat", function (depth) {
    var d = depth === undefined ? 1 : Math.floor(Number(depth));
    return flatten([], Object(this), d === d ? d : 0);
  });
  define("flatMap", function (fn, thisArg) {
    if (typeof fn !== "function") throw new TypeError("flatMap: " + fn + " is not a function");
    var o = Object(this), out = [];
    for (var i = 0, n = len(o); i < n; i++) {
      if (i in o) flatten(out, [fn.call(thisArg, o[i], i, o)], 1);
    }
    return out;
  });
  // An iterator that reads the length at each step, as the standard's
  // does, so that it sees elements pushed meanwhile.
  function iterator(o, kind) {
    var i = 0;
    var it = {
      next: function () {
        if (o === undefined || i >= len(o)) { o = undefined; return { value: undefined, done: true }; }
        var k = i++;
        return { value: kind === "keys" ? k : kind === "values" ? o[k] : [k, o[k]], done: false };
      }
    };
    if (typeof Symbol !== "undefined" && Symbol.iterator) it[Symbol.iterator] = function () { return this; };
    return it;
  }
  define("keys", function () { return iterator(Object(this), "keys"); });
  define("values", function () { return iterator(Object(this), "values"); });
  define("entries", function () { return iterator(Object(this), "entries"); });
})();

/* Array.from and Array.of, which the engine lacks; spreading an iterable
   that is not an array goes through Array.from. */
(function () {
  if (!Array.from) {
    Object.defineProperty(Array, "from", { configurable: true, writable: true,
      value: function (items, mapFn, thisArg) {
        if (items == null) throw new TypeError("Array.from: " + items + " is not iterable or array-like");
        var out = [], i = 0, step, it;
        var iter = typeof Symbol !== "undefined" && Symbol.iterator ? items[Symbol.iterator] : undefined;
        if (typeof iter === "function") {
          it = iter.call(items);
          while (!(step = it.next()).done) {
            out.push(mapFn ? mapFn.call(thisArg, step.value, i) : step.value);
            i++;
          }
          return out;
        }
        var o = Object(items), n = o.length >>> 0;
        for (; i < n; i++) out.push(mapFn ? mapFn.call(thisArg, o[i], i) : o[i]);
        return out;
      } });
  }
  if (!Array.of) {
    Object.defineProperty(Array, "of", { configurable: true, writable: true,
      value: function () { return Array.prototype.slice.call(arguments); } });
  }
})();

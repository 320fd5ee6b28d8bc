/* Arrays and strings iterate in for-of, spread and destructuring. */
(function () {
  if (typeof Symbol === "undefined" || !Symbol.iterator) return;
  function define(proto, next) {
    if (proto[Symbol.iterator]) return;
    Object.defineProperty(proto, Symbol.iterator, {
      configurable: true, writable: true,
      value: function () {
        var self = this, i = 0;
        var it = { next: function () { return next(self, i, function (n) { i = n; }); } };
        it[Symbol.iterator] = function () { return this; };
        return it;
      }
    });
  }
  define(Array.prototype, function (a, i, set) {
    if (i < a.length) { set(i + 1); return { value: a[i], done: false }; }
    set(Infinity);
    return { value: undefined, done: true };
  });
  define(String.prototype, function (s, i, set) {
    s = String(s);
    if (i >= s.length) { set(Infinity); return { value: undefined, done: true }; }
    var c = s.charCodeAt(i), n = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.length) {
      var d = s.charCodeAt(i + 1);
      if (d >= 0xDC00 && d <= 0xDFFF) n = 2;
    }
    set(i + n);
    return { value: s.substr(i, n), done: false };
  });
})();

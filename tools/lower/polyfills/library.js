/* Library functions of ES2015 to ES2017 that the engine lacks and code
   often calls: Array.prototype.find, findIndex, includes and fill,
   Object.entries and Object.values, String.prototype.padStart and padEnd.
   Added when one of those names is called; each only where missing. */
(function () {
  function define(obj, name, fn) {
    if (!obj[name]) Object.defineProperty(obj, name, { configurable: true, writable: true, value: fn });
  }
  function len(o) { return Math.min(Math.max(Math.floor(Number(o.length)) || 0, 0), 9007199254740991); }
  function start(n, length) {
    n = Math.floor(Number(n)) || 0;
    return n < 0 ? Math.max(length + n, 0) : Math.min(n, length);
  }
  var AP = Array.prototype;
  define(AP, "find", function (pred, thisArg) {
    var o = Object(this), n = len(o);
    for (var i = 0; i < n; i++) if (pred.call(thisArg, o[i], i, o)) return o[i];
    return undefined;
  });
  define(AP, "findIndex", function (pred, thisArg) {
    var o = Object(this), n = len(o);
    for (var i = 0; i < n; i++) if (pred.call(thisArg, o[i], i, o)) return i;
    return -1;
  });
  define(AP, "includes", function (value, from) {
    var o = Object(this), n = len(o);
    for (var i = start(from, n); i < n; i++) {
      var v = o[i];
      if (v === value || (v !== v && value !== value)) return true;
    }
    return false;
  });
  define(AP, "fill", function (value, from, to) {
    var o = Object(this), n = len(o);
    var end = to === undefined ? n : start(to, n);
    for (var i = start(from, n); i < end; i++) o[i] = value;
    return o;
  });
  define(Object, "entries", function (obj) {
    var o = Object(obj), keys = Object.keys(o), out = [];
    for (var i = 0; i < keys.length; i++) out.push([keys[i], o[keys[i]]]);
    return out;
  });
  define(Object, "values", function (obj) {
    var o = Object(obj), keys = Object.keys(o), out = [];
    for (var i = 0; i < keys.length; i++) out.push(o[keys[i]]);
    return out;
  });
  function pad(s, length, fill, atStart) {
    s = String(s);
    length = Math.floor(Number(length)) || 0;
    fill = fill === undefined ? " " : String(fill);
    if (length <= s.length || fill === "") return s;
    var need = length - s.length, text = "";
    while (text.length < need) text += fill;
    text = text.slice(0, need);
    return atStart ? text + s : s + text;
  }
  define(String.prototype, "padStart", function (length, fill) { return pad(this, length, fill, true); });
  define(String.prototype, "padEnd", function (length, fill) { return pad(this, length, fill, false); });
})();

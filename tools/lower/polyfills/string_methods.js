/* String methods the engine lacks: trimStart and trimEnd (ES2019, with
   their older names trimLeft and trimRight), matchAll (ES2020) and
   replaceAll (ES2021). Added when one of those names is called; each only
   where missing. */
(function () {
  function define(name, fn) {
    if (!String.prototype[name]) {
      Object.defineProperty(String.prototype, name, { configurable: true, writable: true, value: fn });
    }
  }
  function self(s, name) {
    if (s == null) throw new TypeError("String.prototype." + name + " called on " + s);
    return String(s);
  }
  var trimStart = function () { return self(this, "trimStart").replace(/^\s+/, ""); };
  var trimEnd = function () { return self(this, "trimEnd").replace(/\s+$/, ""); };
  define("trimStart", trimStart);
  define("trimEnd", trimEnd);
  define("trimLeft", String.prototype.trimStart);
  define("trimRight", String.prototype.trimEnd);
  function flagsOf(re) {
    return (re.global ? "g" : "") + (re.ignoreCase ? "i" : "") + (re.multiline ? "m" : "");
  }
  define("matchAll", function (regexp) {
    var s = self(this, "matchAll"), rx;
    if (regexp instanceof RegExp) {
      if (!regexp.global) throw new TypeError("matchAll needs a global (g) regular expression");
      rx = new RegExp(regexp.source, flagsOf(regexp));
      rx.lastIndex = regexp.lastIndex;
    } else {
      rx = new RegExp(regexp === undefined ? "(?:)" : regexp, "g");
    }
    var done = false;
    var it = {
      next: function () {
        var m = done ? null : rx.exec(s);
        if (m === null) { done = true; return { value: undefined, done: true }; }
        if (m[0] === "") rx.lastIndex++;
        return { value: m, done: false };
      }
    };
    if (typeof Symbol !== "undefined" && Symbol.iterator) it[Symbol.iterator] = function () { return this; };
    return it;
  });
  define("replaceAll", function (search, replacement) {
    var s = self(this, "replaceAll");
    if (search instanceof RegExp) {
      if (!search.global) throw new TypeError("replaceAll needs a global (g) regular expression");
      return s.replace(search, replacement);
    }
    var find = String(search), n = find.length, out = "", end = 0;
    var call = typeof replacement === "function";
    var text = call ? "" : String(replacement);
    // Every place, left to right; an empty text is found between every
    // two characters and at both ends.
    var places = [];
    for (var at = s.indexOf(find); at !== -1;) {
      places.push(at);
      at = at + (n || 1) > s.length ? -1 : s.indexOf(find, at + (n || 1));
    }
    for (var i = 0; i < places.length; i++) {
      var p = places[i];
      var rep = call ? String(replacement.call(undefined, find, p, s))
        : text.replace(/\$([$&`'])/g, function (all, c) {
          return c === "$" ? "$" : c === "&" ? find : c === "`" ? s.slice(0, p) : s.slice(p + n);
        });
      out += s.slice(end, p) + rep;
      end = p + n;
    }
    return out + s.slice(end);
  });
})();

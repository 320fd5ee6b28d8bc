/* The module registry of applications that use import, export or require.
   Each module is a package entry of its own, evaluated under its own
   file name (so that errors name the original file and line); its code
   is the body of a factory that it hands to __kx4Modules.run with its
   table of imports, resolved at pack time:

     __kx4Modules.run(id, fileName, {"./util": "scripts/util.js"},
                      function (exports, require, module, __filename, __dirname) {...});

   (null for a module of a package left out because nothing of it is
   used); run defines the module and runs it once; require runs a module the
   first time it is asked for, taking its entry from the package with
   include. Cycles see the exports made so far, as in Node. */
(function (global) {
  if (global.__kx4Modules) return;
  var defined = {}, cache = {};

  function load(id) {
    var m = cache[id];
    if (m) return m.exports;
    if (!defined[id]) {
      // The entry hands its factory to run, which runs it.
      include(id, "AFS");
      if (cache[id]) return cache[id].exports;
    }
    var d = defined[id];
    if (!d) throw new Error("Cannot find module '" + id + "': the package has no such module");
    m = cache[id] = { id: id, filename: d.file, exports: {}, loaded: false };
    var ok = false;
    try {
      d.factory.call(m.exports, m.exports, function require(request) {
        var target = Object.prototype.hasOwnProperty.call(d.table, request) ? d.table[request] : undefined;
        // A package's module that nothing uses was left out at pack time.
        if (target === null) return {};
        if (target === undefined) {
          throw new Error("Cannot find module '" + request + "' from '" + d.file +
                          "': only modules named by literal texts are resolved at pack time");
        }
        return load(target);
      }, m, d.file, d.file.replace(/\/?[^\/]*$/, ""));
      ok = true;
    } finally {
      // A module that failed can be asked for again, as in Node.
      if (!ok) delete cache[id];
    }
    m.loaded = true;
    return m.exports;
  }

  Object.defineProperty(global, "__kx4Modules", { value: {
    run: function (id, file, table, factory) {
      if (!defined[id]) defined[id] = { file: file, table: table, factory: factory };
      return load(id);
    },
    require: load
  } });
})(this);

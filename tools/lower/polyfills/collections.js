/* Map and Set, which the engine lacks. Keys compare as SameValueZero.
   Strings, numbers, booleans, null and undefined are found through an
   index object; other keys by a scan of the live ones. Iteration follows
   insertion order and sees entries added while it runs. */
(function () {
  if (typeof Map !== "undefined" && typeof Set !== "undefined") return;
  var hasSymbol = typeof Symbol !== "undefined" && !!Symbol.iterator;
  var HOLE = {};

  function slot(key) {
    var t = typeof key;
    if (t === "number") return key !== key ? "NaN" : "n" + (key === 0 ? 0 : key);
    if (t === "string") return "s" + key;
    if (t === "boolean" || key === null || key === undefined) return "p" + key;
    return null;
  }

  function Store() { this.clear(); }
  Store.prototype.clear = function () {
    if (this.keys) for (var i = 0; i < this.keys.length; i++) this.keys[i] = HOLE;
    this.keys = []; this.values = []; this.index = Object.create(null); this.size = 0;
  };
  Store.prototype.find = function (key) {
    var s = slot(key);
    if (s !== null) { var i = this.index[s]; return i === undefined ? -1 : i; }
    for (var j = 0; j < this.keys.length; j++) if (this.keys[j] === key) return j;
    return -1;
  };
  Store.prototype.set = function (key, value) {
    var i = this.find(key);
    if (i >= 0) { this.values[i] = value; return; }
    if (key === 0) key = 0;  /* -0 becomes +0 */
    var s = slot(key);
    if (s !== null) this.index[s] = this.keys.length;
    this.keys.push(key); this.values.push(value); this.size++;
  };
  Store.prototype.remove = function (key) {
    var i = this.find(key);
    if (i < 0) return false;
    var s = slot(key);
    if (s !== null) delete this.index[s];
    this.keys[i] = HOLE; this.values[i] = undefined; this.size--;
    return true;
  };

  function iterator(store, kind) {
    var i = 0, keys = store.keys, values = store.values, done = false;
    var it = { next: function () {
      /* after clear() the store has fresh arrays: go on with those */
      if (!done && keys !== store.keys) { keys = store.keys; values = store.values; i = 0; }
      while (!done && i < keys.length && keys[i] === HOLE) i++;
      if (done || i >= keys.length) { done = true; return { value: undefined, done: true }; }
      var k = keys[i], v = values[i]; i++;
      return { value: kind === "keys" ? k : kind === "values" ? v : [k, v], done: false };
    } };
    if (hasSymbol) it[Symbol.iterator] = function () { return this; };
    return it;
  }

  function fill(target, items, add) {
    if (items == null) return;
    var list = Array.isArray(items) ? items : Array.from(items);
    for (var i = 0; i < list.length; i++) add.call(target, list[i]);
  }

  function method(proto, name, fn) {
    Object.defineProperty(proto, name, { configurable: true, writable: true, value: fn });
  }

  function store(obj, cls) {
    if (!obj || !(obj.__kx4store instanceof Store) || obj.__kx4kind !== cls)
      throw new TypeError(cls + " method called on an object that is not a " + cls);
    return obj.__kx4store;
  }

  function init(obj, cls) {
    Object.defineProperty(obj, "__kx4store", { value: new Store() });
    Object.defineProperty(obj, "__kx4kind", { value: cls });
  }

  if (typeof Map === "undefined") {
    var MapImpl = function Map(items) {
      if (!(this instanceof MapImpl)) throw new TypeError("Constructor Map requires 'new'");
      init(this, "Map");
      fill(this, items, function (e) {
        if (e === null || typeof e !== "object") throw new TypeError("Map: iterator value " + e + " is not an entry object");
        this.set(e[0], e[1]);
      });
    };
    var mp = MapImpl.prototype;
    method(mp, "get", function (k) { var s = store(this, "Map"), i = s.find(k); return i < 0 ? undefined : s.values[i]; });
    method(mp, "set", function (k, v) { store(this, "Map").set(k, v); return this; });
    method(mp, "has", function (k) { return store(this, "Map").find(k) >= 0; });
    method(mp, "delete", function (k) { return store(this, "Map").remove(k); });
    method(mp, "clear", function () { store(this, "Map").clear(); });
    method(mp, "forEach", function (fn, thisArg) {
      var it = iterator(store(this, "Map"), "entries"), step;
      while (!(step = it.next()).done) fn.call(thisArg, step.value[1], step.value[0], this);
    });
    method(mp, "keys", function () { return iterator(store(this, "Map"), "keys"); });
    method(mp, "values", function () { return iterator(store(this, "Map"), "values"); });
    method(mp, "entries", function () { return iterator(store(this, "Map"), "entries"); });
    Object.defineProperty(mp, "size", { configurable: true, get: function () { return store(this, "Map").size; } });
    if (hasSymbol) method(mp, Symbol.iterator, mp.entries);
    Object.defineProperty(Function("return this")(), "Map", { configurable: true, writable: true, value: MapImpl });
  }

  if (typeof Set === "undefined") {
    var SetImpl = function Set(items) {
      if (!(this instanceof SetImpl)) throw new TypeError("Constructor Set requires 'new'");
      init(this, "Set");
      fill(this, items, function (v) { this.add(v); });
    };
    var sp = SetImpl.prototype;
    method(sp, "add", function (v) { var s = store(this, "Set"); if (s.find(v) < 0) s.set(v, v); return this; });
    method(sp, "has", function (v) { return store(this, "Set").find(v) >= 0; });
    method(sp, "delete", function (v) { return store(this, "Set").remove(v); });
    method(sp, "clear", function () { store(this, "Set").clear(); });
    method(sp, "forEach", function (fn, thisArg) {
      var it = iterator(store(this, "Set"), "keys"), step;
      while (!(step = it.next()).done) fn.call(thisArg, step.value, step.value, this);
    });
    method(sp, "values", function () { return iterator(store(this, "Set"), "keys"); });
    method(sp, "keys", sp.values);
    method(sp, "entries", function () { return iterator(store(this, "Set"), "entries"); });
    Object.defineProperty(sp, "size", { configurable: true, get: function () { return store(this, "Set").size; } });
    if (hasSymbol) method(sp, Symbol.iterator, sp.values);
    Object.defineProperty(Function("return this")(), "Set", { configurable: true, writable: true, value: SetImpl });
  }
})();

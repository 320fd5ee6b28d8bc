/* Reflect.get and Reflect.set with a receiver (super.x in classes): the
   engine refuses a receiver other than the target. */
(function () {
  if (typeof Reflect === "undefined") return;
  var get = Reflect.get, set = Reflect.set;
  function find(o, key) {
    for (; o != null; o = Object.getPrototypeOf(o)) {
      var d = Object.getOwnPropertyDescriptor(o, key);
      if (d) return d;
    }
    return undefined;
  }
  try { get({}, "x", {}); } catch (e) {
    Object.defineProperty(Reflect, "get", { configurable: true, writable: true,
      value: function (target, key, receiver) {
        if (arguments.length < 3 || receiver === target) return get(target, key);
        var d = find(target, key);
        if (!d) return undefined;
        return d.get ? d.get.call(receiver) : d.value;
      } });
  }
  try { set({}, "x", 1, {}); } catch (e) {
    Object.defineProperty(Reflect, "set", { configurable: true, writable: true,
      value: function (target, key, value, receiver) {
        if (arguments.length < 4 || receiver === target) return set(target, key, value);
        var d = find(target, key);
        if (d && d.set) { d.set.call(receiver, value); return true; }
        if (d && (d.get || !d.writable)) return false;
        var own = Object.getOwnPropertyDescriptor(receiver, key);
        if (own) { if (own.get || own.set || !own.writable) return false; receiver[key] = value; return true; }
        Object.defineProperty(receiver, key, { value: value, writable: true, enumerable: true, configurable: true });
        return true;
      } });
  }
})();

// Functions that autorun.js calls, failing here.
function helperThatFails(n) {
  var twice = n * 2;
  return twice.nope();                                 // error: function of another file
}

var helpers = {
  each: function (list, fn) {
    for (var i = 0; i < list.length; i++) fn(list[i]);
  },
  missingMethod: function (n) {
    var table = {};
    return table.lookup(n);                            // error: method of another file
  }
};

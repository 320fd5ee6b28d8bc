// Error kinds, each made on a line marked "error: <case>"; the report of
// each must name that file and line (tests/lower/error_lines.py reads the
// marks). Packed as it is and with --lower. No failing line is its
// function's first, so a report that names an earlier line shows.
var db = { query: function (sql) { return [sql]; } };
var notAFunction;

function run(name, fn) {
  try {
    fn();
    System.print(name + ' | no error');
  } catch (e) {
    System.print(name + ' | ' + e.fileName + ':' + e.lineNumber + ' | ' + e.name + ': ' + e.message);
  }
}

include('scripts/helpers.js');

run('missing method', function () {
  var rows = db.query('select 1');
  rows = db.querry('select 2');                        // error: missing method
  return rows;
});
run('missing method, arguments on later lines', function () {
  var a = 1;
  db.querry('select 1',                                // error: missing method, arguments on later lines
            1 + 2,
            db.query('x'));
});
run('call of undefined variable', function () {
  var a = 1;
  notAFunction(a);                                     // error: call of undefined variable
});
run('call of undefined variable, arguments on later lines', function () {
  var a = 1;
  notAFunction(a,                                      // error: call of undefined variable, arguments on later lines
               a + 1);
});
run('new of an object, arguments on later lines', function () {
  var a = 1;
  return new db(a,                                     // error: new of an object, arguments on later lines
                a + 1);
});
run('call of undeclared name', function () {
  var a = 1;
  noSuchFunction(a);                                   // error: call of undeclared name
});
run('property of undefined', function () {
  var a = db.query('x');
  return db.missing.field;                             // error: property of undefined
});
run('undefined identifier', function () {
  var a = 1;
  return a + noSuchName;                               // error: undefined identifier
});
run('throw new Error', function () {
  var a = 1;
  if (a) throw new Error('thrown');                    // error: throw new Error
});
run('native error', function () {
  var a = db.query('x');
  System.sleep();                                      // error: native error
});
run('native error, arguments on later lines', function () {
  var a = 1;
  System.evaluate(                                     // error: native error, arguments on later lines
    'scripts/generated.js');
});
run('function of another file', function () {
  var a = 1;
  helperThatFails(a);
});
run('method of another file', function () {
  var a = 1;
  helpers.missingMethod(a);
});
run('callback from another file', function () {
  helpers.each([1, 2], function (n) {
    var half = n / 2;
    if (n == 2) db.querry(half);                       // error: callback from another file
  });
});
run('error in an included file', function () {
  include('scripts/included_throws.js');
});
run('include of a missing file', function () {
  var a = 1;
  include('scripts/missing.js');                       // error: include of a missing file
});
run('load of a missing file', function () {
  var a = 1;
  return load('scripts/missing.js').content;           // error: load of a missing file
});
run('syntax error in evaluated text', function () {
  // error: syntax error in evaluated text @ scripts/generated.js:3
  System.evaluate('scripts/generated.js', 'var a = 1;\n\nvar b = ;\n');
});

// The Promises/A+ compliance suite against kx4's Promise: bundle.js makes
// one engine script of this file, the suite's test files and sinon. The
// suite reads global.adapter as its files load; each test has 200 ms, as
// the suite's own runner gives them. Exit code 0 only when all pass.
// Not strict: a directive here would head the whole script and make the
// suite's sloppy-mode files strict (2.2.5 checks `this` in both modes).

var harness = require('./harness');
harness.install(global);
global.adapter = require('./adapter');
require('promises-aplus-tests/lib/testFiles');
harness.run({timeout: 200}, function (failed) {
    System.exit(failed.length ? 1 : 0);
});

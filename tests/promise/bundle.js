// node bundle.js <node_modules> <output.js>: one ES5 script of aplus.js,
// the Promises/A+ suite's test files and sinon, for the engine. The
// packages come from <node_modules> (tools/node-deps.sh tests/promise);
// Node's assert is the small one beside this file. esbuild refuses syntax
// it cannot lower to ES5, so the script has none the engine lacks.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, out] = process.argv.slice(2);
if (!modules || !out) {
    console.error('usage: node bundle.js <node_modules> <output.js>');
    process.exit(2);
}
const esbuild = require(path.join(modules, 'esbuild'));

// sinon's own files load each other through a `require` passed in as an
// argument, which no bundler can follow. Its browser build (pkg/sinon.js,
// in the same package) holds all of it, and sets a global when it finds
// no module system: it runs here as such a script, in a scope where the
// module names are undefined, and the global is what require("sinon") gives.
const sinonScript = {
    name: 'sinon-script',
    setup(build) {
        build.onResolve({filter: /^sinon$/}, () => ({
            path: path.join(modules, 'sinon', 'pkg', 'sinon.js'),
            namespace: 'sinon-script',
        }));
        build.onLoad({filter: /.*/, namespace: 'sinon-script'}, (args) => ({
            contents: '(function () {\nvar define, module, exports, require;\n' +
                fs.readFileSync(args.path, 'utf8') +
                '\n}).call(globalThis);\nmodule.exports = globalThis.sinon;\n',
            loader: 'js',
        }));
    },
};

esbuild.build({
    entryPoints: [path.join(__dirname, 'aplus.js')],
    outfile: out,
    bundle: true,
    platform: 'neutral',
    mainFields: ['main'],
    nodePaths: [modules],
    format: 'iife',
    target: 'es5',
    alias: {assert: path.join(__dirname, 'assert.js')},
    // The suite names the global object as Node does.
    define: {global: 'globalThis'},
    plugins: [sinonScript],
    logLevel: 'warning',
}).catch(() => process.exit(1));

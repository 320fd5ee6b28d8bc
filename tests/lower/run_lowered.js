// Runs lowered package entries in Node.js the way kx4's start-up script
// runs them (include, System.evaluate, System.print), to check what the
// lowered code does where the engine cannot run it yet or where Node is
// quicker to ask. Reads {"entries": {name: code}, "main": name} on
// standard input and prints each System.print line, then, for an error
// that leaves main or a rejected promise, "uncaught <file>:<line> <message>".
"use strict";
const fs = require("fs");
const vm = require("vm");

const request = JSON.parse(fs.readFileSync(0, "latin1"));
const context = vm.createContext({});
const place = (e) => {
  const m = String(e && e.stack).match(/\((?:file:\/\/)?([^()]+?):(\d+):\d+\)|at ([^()\s]+?):(\d+):\d+/);
  return m ? `${m[1] || m[3]}:${m[2] || m[4]}` : "?";
};
const report = (e) => console.log(`uncaught ${place(e)} ${e && e.message}`);
const included = {};
Object.assign(context, {
  System: {
    evaluate: (name, code) => vm.runInContext(code, context, { filename: name }),
    print: (text) => console.log(String(text)),
  },
  include(name) {
    const twin = String(name).replace(/\.ts$/, ".js");
    if (included[name] || included[twin]) return;
    included[name] = included[twin] = true;
    const code = request.entries[twin];
    if (code === undefined) throw new Error(`Unable to load '${name}'`);
    vm.runInContext(code, context, { filename: name });
  },
  setTimeout, clearTimeout, queueMicrotask,
});
process.on("unhandledRejection", report);
try {
  context.include(request.main);
} catch (e) {
  report(e);
}

// An ES2020 application, packed with --lower: each System.print line says
// what it prints, and the lines must come out in this order.
'use strict';
include('scripts/devices.js');

const ups = new Ups('ups1', { port: 5, model: 'X100' });
ups.record(230, [231, 2.5], [229, 3]);
System.print(ups.label);                                  // ups1@COM5 (X100)
System.print(`readings: ${ups.count}`);                   // readings: 3
const { total, peak } = ups.summary();
System.print(`total ${total} peak ${peak}`);              // total 1494.5 peak 687

const [first, , third = 'none', ...others] = ['a', 'b', undefined, 'd', 'e'];
System.print([first, third, others.join('+')].join(' '));   // a none d+e
const merged = { ...{ a: 1, b: 2 }, b: 3, ...{ c: 4 } };
System.print(JSON.stringify(merged));                     // {"a":1,"b":3,"c":4}
const square = (x = 4) => x ** 2;
System.print(square() + square(3));                       // 25
let words = [];
for (const [i, w] of [[0, 'x'], [1, 'y']]) words.push(`${i}:${w}`);
System.print(words.join(','));                            // 0:x,1:y
System.print(Math.max(...[3, 9, 4]));                     // 9

const seen = new Set(['b', 'a', 'b']);
const counts = new Map();
for (const w of 'abcab') counts.set(w, (counts.get(w) || 0) + 1);
System.print([...seen].join('') + ' ' + seen.size);       // ba 2
System.print([...counts].map(([k, v]) => k + v).join(' ')); // a2 b2 c1
function* evens(n) { for (let i = 0; i < n; i++) yield i * 2; }
System.print([...evens(4)].join(','));                    // 0,2,4,6
const cfg = { serial: { port: 3 } };
System.print(`${cfg.serial?.port} ${cfg.usb?.vendor ?? 'no usb'}`);  // 3 no usb

try {
  ups.fail('overload');
} catch (e) {
  System.print(`${e.message} at ${e.fileName}:${e.lineNumber}`);  // overload at scripts/devices.js:34
}
System.exit(0);

// What console.log prints for a table of arguments, one case after another.
// The same file runs under Node and under kx4 (format_test.py compares the
// two outputs): ES5, and nothing whose form depends on the engine (stack
// traces, names inferred for anonymous functions).
function Foo() { this.a = 1; }
var circ = {name: 'c'}; circ.self = circ;
var circ2 = {list: []}; circ2.list.push(circ2, {back: circ2});
var holes = [1, , , 4]; holes.length = 6;
var withProps = [1, 2]; withProps.extra = 'x';
var nullProto = Object.create(null); nullProto.k = 1;
function named() {}
var fnWithProps = function g() {}; fnWithProps.tag = 1;
var getters = {}; Object.defineProperty(getters, 'g', {get: function () { return 1; }, enumerable: true});
Object.defineProperty(getters, 'gs', {get: function () { return 1; }, set: function (v) {}, enumerable: true});
var big = []; for (var i = 0; i < 120; i++) big.push(i);
var long = []; for (var i = 0; i < 30; i++) long.push('item' + i);
var cases = [
  ['plain'], ['%s is %d years', 'Bob', 42], ['%s', 'a', 'b'], ['%d', '42'], ['%d', {}], ['%d', -0], ['%i', 42.9], ['%i', '12px'],
  ['%f', '3.5e2x'], ['%j', {a: [1, 'x']}], ['%j', circ], ['%%'], ['%% %s', 'x'], ['100%', 5], ['%s %s', 'only'], ['%x %s', 'y'],
  ['%c styled', 'color: red'], ['%o', [1, 2]], ['%o', {a: {b: {c: {d: {e: 1}}}}}], ['%O', {a: {b: {c: {d: 1}}}}],
  ['%s', [1, 2, 3]], ['%s', {a: 1}], ['%s', {toString: function () { return 'custom'; }}], ['%s', null], ['%s', undefined], ['%s', -0],
  ['%s', new Foo()], ['%d %d', 1],
  [1, 'two', true, null, undefined], [-0], [0.1], [NaN], [Infinity],
  [{}], [[]], [{a: 1, b: 'two', c: [1, 2, {d: null}]}], [{a: {b: {c: {d: {}}}}}], [{a: {b: {c: {d: 1}}}}], [{a: {b: {c: {}}}}],
  [{'key-with-dash': 1, valid_id: 2, '3d': 3, '': 4}],
  [{s: "it's"}], [{s: 'say "hi"'}], [{s: 'both \' and "'}], [{s: 'all \' " `'}], [{s: 'tab\tnl\nnul\u0000del\u007f'}],
  [{s: '\ud800 lone'}], [['\u00e9\u4e2d\ud83d\ude00']],
  [circ], [circ2], [holes], [[, 1]], [withProps], [nullProto], [Object.create(null)], [new Foo()], [Foo], [Foo.prototype],
  [named], [fnWithProps], [getters], [big], [long], [[1, 2, 3, 4, 5, 6, 7]], [['a', 'bb', 'ccc', 'dddd', 'e', 'f', 'g']],
  [[1.5, 22, 333, 4444, 55555, 666666, 7777777, 88888888]],
  [{x: 'a much longer string value that goes on and on and on', y: 'another string that is rather long too'}],
  [{text: 'line one\nline two\nline three that makes this long enough to split over lines'}],
  [new Array(5)], [[[[[1]]]]], [[[[[[1]]]]]], [{a: [{b: [{c: 1}]}]}],
  [new Date(0)], [new Date(NaN)], [/ab+c/gi], [new Number(3)], [new String('str')], [new Boolean(false)],
  [new Uint8Array([1, 2, 3])], [new Uint8Array(0)], [new Float64Array([1.5, -0])], [new ArrayBuffer(3)],
  [new Uint8Array(40)],
  ['x', {y: 1}, 'z'], ['%j', undefined], ['%o', 'str'], ['%O', 'str'], ['%s', 'str'], [{a: undefined, b: null}],
  [[undefined, null, true]], ['a\nb', {c: 1}], ['%s: %o', 'obj', {x: [1, {y: 2}]}], ['%s=%j', 'k', [1]], [{nested: {arr: [1, 2, 3], obj: {deep: true}}, top: 'level'}],
  [{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9, j: 10, k: 11, l: 12, m: 13, n: 14, o: 15, p: 16, q: 17, r: 18, s: 19, t: 20, u: 21, v: 22}],
];

var sym = {};
sym[Symbol('k')] = 1;
cases.push([Symbol('s')], [sym], ['%s', Symbol('t')]);
for (var c = 0; c < cases.length; c++) console.log.apply(console, cases[c]);
// The other writers of standard output format alike.
console.info('%s via info', 'x', [1]);
console.debug('%d via debug', 2, {d: 1});

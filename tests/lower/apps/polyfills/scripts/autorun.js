// The polyfills --lower adds, on the engine itself. The build packs this
// folder with check.js beside it, lowered.
include('scripts/check.js');

// Map: SameValueZero keys, insertion order, live iteration.
(() => {
  const m = new Map([[1, 'one'], ['1', 'text one']]);
  const obj = {}, nan = NaN;
  m.set(obj, 'object').set(nan, 'nan').set(-0, 'zero');
  checkEq(m.size, 5, 'Map size');
  checkEq(m.get(1), 'one', 'number key');
  checkEq(m.get('1'), 'text one', 'string key apart from number key');
  checkEq(m.get({}), undefined, 'another object is another key');
  checkEq(m.get(obj), 'object', 'object key');
  checkEq(m.get(NaN), 'nan', 'NaN finds NaN');
  checkEq(m.get(0), 'zero', '-0 and +0 are one key');
  checkEq([...m.keys()][4], 0, '-0 is stored as +0');
  check(m.has(null) === false && m.set(null, 'n').get(null) === 'n', 'null key');
  check(m.has(undefined) === false, 'undefined is not null');
  checkEq(m.delete('1'), true, 'delete finds');
  checkEq(m.delete('1'), false, 'delete twice');
  checkEq([...m].map(([k]) => typeof k).join(), 'number,object,number,number,object', 'entries in order');
  const seen = [];
  for (const [k, v] of m) {
    seen.push(v);
    if (k === 1) { m.delete(obj); m.set('late', 'added'); }
  }
  checkEq(seen.join(), 'one,nan,zero,n,added', 'iteration sees deletes and additions');
  const it = m.values();
  it.next();
  m.clear();
  m.set('after', 1);
  checkEq(it.next().value, 1, 'an iterator goes on after clear');
  checkEq(it.next().done, true, 'then ends');
  checkEq(it.next().done, true, 'and stays ended');
  m.set('again', 2);
  checkEq(it.next().done, true, 'even when entries are added later');
  let calls = '';
  m.forEach(function (v, k, map) { calls += k + '=' + v + (map === m) + this.tag; }, { tag: ';' });
  checkEq(calls, 'after=1true;again=2true;', 'forEach arguments and this');
  checkThrows(() => Map(), TypeError, 'Map without new');
  checkThrows(() => Map.prototype.get.call({}, 1), TypeError, 'get on a foreign object');
  checkThrows(() => new Map([1]), TypeError, 'an entry that is not an object');
  checkEq(Object.keys(m).length, 0, 'no enumerable own properties');
  const big = new Map();
  for (let i = 0; i < 20000; i++) big.set('k' + i, i);
  checkEq(big.get('k19999') + big.size, 39999, 'many string keys');
})();

// Set.
(() => {
  const s = new Set('abca');
  checkEq(s.size, 3, 'a Set of a string\'s characters');
  checkEq([...s].join(''), 'abc', 'in order, once each');
  checkEq(s.add('d'), s, 'add returns the Set');
  check(s.has('d') && !s.has('e'), 'has');
  checkEq([...s.entries()][0], ['a', 'a'], 'entries are pairs');
  checkEq(Array.from(s, (v, i) => v + i).join(), 'a0,b1,c2,d3', 'Array.from with a map function');
  const objs = new Set([{}, {}]);
  checkEq(objs.size, 2, 'objects by identity');
  checkThrows(() => Set.prototype.add.call(new Map(), 1), TypeError, 'Set method on a Map');
})();

// Iteration of arrays and strings, and Array.from on array-likes.
(() => {
  const out = [];
  for (const c of 'a\ud83d\ude00b') out.push(c.length);
  checkEq(out, [1, 2, 1], 'a surrogate pair is one character');
  const [x, , ...rest] = 'wxyz';
  checkEq(x + rest.join(''), 'wyz', 'destructuring a string');
  checkEq(Array.from({ length: 3, 0: 'a', 2: 'c' }), ['a', undefined, 'c'], 'Array.from of an array-like');
  checkEq(Array.of(7, 8), [7, 8], 'Array.of');
  function* gen() { yield 1; yield 2; }
  checkEq([...gen(), ...[3]], [1, 2, 3], 'spread of a generator and an array');
  let keys = [];
  for (const k in [5, 6]) keys.push(k);
  checkEq(keys, ['0', '1'], 'the iterator is not enumerable');
})();

// super property access through Reflect.
(() => {
  class A {
    get name() { return 'A:' + this.id; }
    set name(v) { this.id = 'set ' + v; }
  }
  class B extends A {
    constructor() { super(); this.id = 'b'; }
    get name() { return super.name + '+B'; }
    set name(v) { super.name = v.toUpperCase(); }
  }
  const b = new B();
  checkEq(b.name, 'A:b+B', 'super getter gets this');
  b.name = 'x';
  checkEq(b.id, 'set X', 'super setter sets on this');
  checkEq(Reflect.get({ a: 1 }, 'a'), 1, 'Reflect.get without receiver');
})();

// Library functions of ES2015 to ES2017.
(() => {
  const list = [3, NaN, 7, 7];
  checkEq(list.find((v) => v > 5), 7, 'find');
  checkEq(list.find((v) => v > 50), undefined, 'find nothing');
  checkEq(list.findIndex((v) => v === 7), 2, 'findIndex');
  check(list.includes(NaN) && !list.includes('3') && !list.includes(3, 1), 'includes: NaN, types, from');
  const filled = new Array(4).fill(0, 1, -1);
  check(filled.length === 4 && filled[1] === 0 && filled[2] === 0 && !(0 in filled) && !(3 in filled),
        'fill with start and negative end');
  checkEq(Object.entries({ a: 1, b: [2] }), [['a', 1], ['b', [2]]], 'Object.entries');
  checkEq(Object.values('ab'), ['a', 'b'], 'Object.values of a string');
  checkEq('7'.padStart(3, '0') + '|' + 'ab'.padEnd(5, 'xy') + '|' + 'abc'.padStart(2), '007|abxyx|abc', 'padStart, padEnd');
  checkEq('text'.includes('ex'), true, 'the string includes stays the engine\'s own');
  checkEq(Object.keys(Array.prototype).length, 0, 'nothing enumerable added to arrays');
})();

// Library functions of ES2017 to ES2021, and the array iterators.
(() => {
  const holes = [1, , [2, [3, [4]]], []];
  checkEq(holes.flat(), [1, 2, [3, [4]]], 'flat: one level, holes skipped');
  checkEq(holes.flat(Infinity), [1, 2, 3, 4], 'flat(Infinity)');
  checkEq([[1]].flat(0), [[1]], 'flat(0)');
  checkEq([1, 2, , 3].flatMap((v, i) => (i === 1 ? [] : [v, [v]])), [1, [1], 3, [3]], 'flatMap: one level, holes skipped');
  checkThrows(() => [1].flatMap(), TypeError, 'flatMap without a function');
  const list = ['a', 'b'];
  const seen = [];
  for (const [i, v] of list.entries()) { seen.push(i + v); if (i === 0) list.push('c'); }
  checkEq(seen, ['0a', '1b', '2c'], 'entries sees an element pushed meanwhile');
  checkEq([...['x', 'y'].keys()], [0, 1], 'keys');
  checkEq(Array.from(['x', 'y'].values()), ['x', 'y'], 'values');
  checkEq(Object.keys(Array.prototype).length, 0, 'still nothing enumerable on arrays');

  checkEq(' \t\u00a0 a b \n'.trimStart() + '|', 'a b \n|', 'trimStart, with no-break space');
  checkEq('|' + ' a b \r\n\u2028'.trimEnd(), '| a b', 'trimEnd, with line separators');
  check(String.prototype.trimLeft === String.prototype.trimStart, 'trimLeft is trimStart');
  checkEq('a.b.c'.replaceAll('.', '$&$&'), 'a..b..c', 'replaceAll: a text, $& in the replacement');
  checkEq('xx'.replaceAll('', '-'), '-x-x-', 'replaceAll of the empty text');
  checkEq('aXbXc'.replaceAll('X', (m, at) => at), 'a1b3c', 'replaceAll with a function');
  checkEq('ab'.replaceAll('b', "$'$`$$"), 'aa$', "replaceAll: $' $` $$");
  checkEq('a1b2'.replaceAll(/\d/g, '#'), 'a#b#', 'replaceAll with a global expression');
  checkThrows(() => 'a'.replaceAll(/a/, 'b'), TypeError, 'replaceAll with a non-global expression');
  const found = [];
  for (const m of 'k1=v1;k2=v2'.matchAll(/(\w+)=(\w+)/g)) found.push(m[1] + ':' + m[2] + '@' + m.index);
  checkEq(found, ['k1:v1@0', 'k2:v2@6'], 'matchAll gives every match with its groups');
  const re = /a*/g;
  checkEq([...'baa'.matchAll(re)].map((m) => m[0]), ['', 'aa', ''], 'matchAll moves on after an empty match');
  checkEq(re.lastIndex, 0, 'matchAll leaves the expression alone');
  checkThrows(() => 'a'.matchAll(/a/), TypeError, 'matchAll with a non-global expression');

  const fromMap = Object.fromEntries(new Map([['a', 1], ['__proto__', 2]]));
  checkEq(Object.keys(fromMap), ['a', '__proto__'], 'fromEntries of a Map, __proto__ an own key');
  checkEq(Object.fromEntries([['x', [1]]]).x, [1], 'fromEntries of an array');
  checkThrows(() => Object.fromEntries([1]), TypeError, 'fromEntries of an entry that is no object');
  const d = Object.getOwnPropertyDescriptors({ get g() { return 1; }, v: 2 });
  check(typeof d.g.get === 'function' && d.v.value === 2 && d.v.writable, 'getOwnPropertyDescriptors');
})();

done();

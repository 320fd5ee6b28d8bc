// Error kinds in lowered TypeScript, each made on a line marked
// "error: <case>"; the report of each must name that file and line
// (tests/lower/error_lines.py reads the marks). No failing line is its
// function's first, so a report that names an earlier line shows.
/// <reference path="../../../../../types/kx4.d.ts" />
declare let helperRuns: number;
declare function helperFails(n: number): string;
declare const helper: { each(list: number[], fn: (n: number) => void): void; missing(n: number): unknown };

interface Row { id: number; name?: string }

class Store {
  private rows: Row[] = [];
  constructor(readonly name: string) {}
  add(row: Row): this {
    this.rows.push(row);
    return this;
  }
  find(id: number): Row | undefined {
    return this.rows.filter((r) => r.id === id)[0];
  }
  broken(sql: string): unknown {
    const [first] = this.rows;
    return (this as any).querry(`${sql} ${first.id}`);  // error: missing method in a class
  }
}

function run(name: string, fn: () => unknown): void {
  try {
    fn();
    System.print(`${name} | no error`);
  } catch (e: any) {
    System.print(`${name} | ${e.fileName}:${e.lineNumber} | ${e.name}: ${e.message}`);
  }
}

include('scripts/helper.ts');

const store = new Store('s').add({ id: 1 });
run('missing method', () => {
  const { name } = store;
  return (store as any).querry(`select ${name}`);       // error: missing method
});
run('missing method, template over lines', () => {
  const { name } = store;
  return (store as any).querry(                         // error: missing method, template over lines
    `select ${name}
     from rows`);
});
run('missing method in a class', () => store.broken('select'));
run('missing method, spread arguments', () => {
  const args = [1, 2];
  (store as any).sum(...args);                          // error: missing method, spread arguments
});
run('property of undefined', () => {
  const row = store.find(2);
  return row!.name!.length;                             // error: property of undefined
});
run('for-of over undefined', () => {
  let total = 0;
  const list = store.find(2) as unknown as number[];
  for (const n of list) total += n;                     // error: for-of over undefined
  return total;
});
run('undefined identifier', () => {
  const a = 1;
  return a + (globalThis as any).x + noSuchName;        // error: undefined identifier
});
run('throw new Error', () => {
  const id = 7;
  throw new RangeError(`no entry ${id}`);               // error: throw new Error
});
run('native error', () => {
  const { name } = store;
  (System as any).sleep();                              // error: native error
});
run('native error, arguments on later lines', () => {
  const id = 3;
  (System as any).evaluate(                             // error: native error, arguments on later lines
    `scripts/${id}.js`);
});
run('function of another file', () => helperFails(3));
run('method of another file', () => helper.missing(3));
run('callback from another file', () => {
  helper.each([1, 2], (n) => {
    const half = n / 2;
    if (n === 2) (store as any).querry(half);           // error: callback from another file
  });
});
run('include of a missing file', () => {
  const name = 'scripts/missing.ts';
  include(name);                                        // error: include of a missing file
});
run('include of the .js name after the .ts name', () => {
  include('scripts/helper.js');
  if (helperRuns !== 1) throw new Error(`helper.ts ran ${helperRuns} times`); // no error: include of the .js name after the .ts name
});

// Error kinds in modules, each made on a line marked "error: <case>": the
// report of each must name that file and line (tests/lower/error_lines.py
// reads the marks), in a module of the application or in a file of an npm
// package (the packages of tests/lower/apps/npm).
import pLimit from 'p-limit';
import { parse, Sensor } from './sensor';

function run(name: string, fn: () => void): void {
  try {
    fn();
    System.print(name + ' | no error');
  } catch (e: any) {
    System.print(name + ' | ' + e.fileName + ':' + e.lineNumber + ' | ' + e.name + ': ' + e.message);
  }
}

run('function of a module', () => {
  parse('{"a": 1}');
  parse('{oops');
});
run('method of a module', () => {
  const s = new Sensor('ups');
  s.read(undefined as any);
});
run('npm package throws', () => {
  const ok = pLimit(1);
  pLimit(-1);   // error: npm package throws @ node_modules/p-limit/index.js:146
});
run('module that fails while it loads', () => {
  const a = 1;
  require('./broken');
});
run('module code in this file', () => {
  const rows: any = null;
  return rows.length;                                   // error: module code in this file
});
run('module that loaded', () => {
  parse('{}');
});

// After an await: the error names the line it was made on, in a later job.
async function runAsync(name: string, fn: () => Promise<unknown>): Promise<void> {
  try {
    await fn();
    System.print(name + ' | no error');
  } catch (e: any) {
    System.print(name + ' | ' + e.fileName + ':' + e.lineNumber + ' | ' + e.name + ': ' + e.message);
  }
}
runAsync('after await', async () => {
  await new Promise((resolve) => setTimeout(resolve, 1));
  const reading: any = undefined;
  return reading.value;                                 // error: after await
});
runAsync('after await in a module', () => new Sensor('late').later());

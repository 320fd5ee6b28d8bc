// An application in TypeScript that imports two npm packages and a module
// of its own, packed with --lower: each System.print line says what it
// prints, in this order.
import dayjs from 'dayjs';
import utc from 'dayjs/plugin/utc';
import pLimit from 'p-limit';
import { Meter, readings } from './meter';

dayjs.extend(utc);
const t = dayjs.utc('2024-03-01T12:34:56Z');
System.print(t.format('YYYY-MM-DD HH:mm:ss'));                  // 2024-03-01 12:34:56
System.print(t.add(1, 'month').subtract(1, 'day').format('ddd D MMM YYYY')); // Sun 31 Mar 2024
System.print(dayjs.utc('2024-01-01').diff(t, 'day'));           // -60
System.print(dayjs.utc(0).toISOString());                       // 1970-01-01T00:00:00.000Z

const limit = pLimit(2);
System.print(`${limit.concurrency} ${limit.activeCount} ${limit.pendingCount}`); // 2 0 0
try {
  pLimit(0);
} catch (e) {
  System.print(`${(e as Error).name}: ${(e as Error).message}`); // TypeError: Expected `concurrency` to be a number from 1 and up
}

const meter = new Meter();
for (const v of readings([3, 5, 8])) meter.add(v);
System.print([...meter].join(', '));                             // count 3, mean 53.333333333333336
System.print(Object.keys(meter).length);                         // 0

// Async code over the runtime's Promise and timers, with p-limit running
// the jobs two at a time: what it prints comes after everything above.
const sleep = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

async function* ticks(count: number, ms: number): AsyncGenerator<number> {
  for (let i = 1; i <= count; i++) {
    await sleep(ms);
    yield i;
  }
}

async function main(): Promise<string> {
  const started = Date.now();
  let running = 0, most = 0;
  const jobs = pLimit(2);
  const all = Promise.all([40, 10, 20, 5].map((ms, i) => jobs(async () => {
    most = Math.max(most, ++running);
    await sleep(ms);
    running--;
    return `job ${i} at ${dayjs.utc(ms * 60000).format('HH:mm')}`;
  })));
  System.print(`${jobs.activeCount} running, ${jobs.pendingCount} waiting`); // 2 running, 2 waiting
  System.print((await all).join(', '));         // job 0 at 00:40, job 1 at 00:10, job 2 at 00:20, job 3 at 00:05
  System.print(`at most ${most} at once`);      // at most 2 at once
  let sum = 0;
  for await (const n of ticks(3, 5)) sum += n;
  System.print(`ticks ${sum}`);                 // ticks 6
  try {
    await jobs(async () => { await sleep(1); throw new RangeError('inside a job'); });
  } catch (e) {
    System.print(`${(e as Error).name}: ${(e as Error).message}`); // RangeError: inside a job
  }
  const waited = Date.now() - started;
  return waited >= 40 ? 'waited for the timers' : `too quick: ${waited} ms`;
}

main().then((text) => System.print(text));      // waited for the timers

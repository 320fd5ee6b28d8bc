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

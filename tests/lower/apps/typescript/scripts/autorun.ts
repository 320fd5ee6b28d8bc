// A TypeScript application, packed with --lower; it uses the kx4
// declarations for System. Each System.print line says what it prints.
/// <reference path="../../../../../types/kx4.d.ts" />

enum Level { Low = 1, High = 5 }

interface Reading { volts: number; amps?: number }

class Meter<T extends Reading> {
  private items: T[] = [];
  constructor(public readonly name: string, private limit: Level = Level.High) {}
  add(...items: T[]): this { this.items.push(...items); return this; }
  get watts(): number {
    return this.items.reduce((sum, { volts, amps = 1 }) => sum + volts * amps, 0);
  }
  over(): boolean { return this.items.length > this.limit; }
}

namespace Format {
  export const unit = 'W';
  export function power(n: number): string { return `${n.toFixed(1)} ${unit}`; }
}

const m = new Meter<Reading>('pdu').add({ volts: 230, amps: 2 }, { volts: 5 });
System.print(`${m.name}: ${Format.power(m.watts)}`);     // pdu: 465.0 W
System.print(String(m.over()));                           // false
System.print(Level[5] + ' ' + Level.Low);                 // High 1
const pid: number = System.getPID();
System.print(typeof pid);                                 // number
let maybe: string | undefined;
System.print(maybe?.length ?? 'unset');                   // unset

function check(value: unknown): asserts value is string {
  if (typeof value !== 'string') throw new TypeError('not a string: ' + typeof value);
}
try {
  check(42);
} catch (e) {
  const err = e as Error & { lineNumber: number; fileName: string };
  System.print(`${err.message} on line ${err.lineNumber}`);  // not a string: number on line 34
  System.print(err.fileName);                               // scripts/autorun.ts
}

// Library functions after ES2018, which the engine lacks, polyfilled.
const nested: (number | number[])[] = [1, [2, 3]];
System.print(nested.flat().join('+') + ' ' + Object.keys(Object.fromEntries([['a', 1]])));  // 1+2+3 a
System.print('[' + '  pad '.trimStart() + '|' + 'x-y-z'.replaceAll('-', '.') + ']');      // [pad |x.y.z]
System.exit(0);

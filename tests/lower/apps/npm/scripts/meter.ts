// A module of the application: a class with private fields and generators.
export class Meter {
  #sum = 0;
  #count = 0;
  add(value: number): void {
    this.#sum += value;
    this.#count++;
  }
  get mean(): number { return this.#count ? this.#sum / this.#count : 0; }
  *[Symbol.iterator](): Generator<string> {
    yield `count ${this.#count}`;
    yield `mean ${this.mean}`;
  }
}

function* scaled(values: number[], factor: number): Generator<number, string> {
  for (const v of values) yield v * factor;
  return 'done';
}

// yield* hands on another generator's values and takes its result.
export function* readings(values: number[]): Generator<number, void, undefined> {
  const end = yield* scaled(values, 10);
  if (end !== 'done') throw new Error('scaled ended with ' + end);
}

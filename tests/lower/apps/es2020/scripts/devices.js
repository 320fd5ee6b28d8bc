// Classes with inheritance, getters, static members, rest parameters and
// defaults; fail() throws on a line the application checks.
class Device {
  static count = 0;
  constructor(name, { port = 1, ...rest } = {}) {
    this.name = name;
    this.port = port;
    this.extra = rest;
    Device.count++;
  }
  get label() { return `${this.name}@COM${this.port}`; }
}

class Ups extends Device {
  readings = [];
  get label() { return `${super.label} (${this.extra.model})`; }
  get count() { return this.readings.length; }
  record(...values) {
    for (const v of values) {
      const [volts, amps = 1] = Array.isArray(v) ? v : [v, 1];
      this.readings.push({ volts, amps, watts: volts * amps });
    }
    return this;
  }
  summary() {
    let total = 0, peak = 0;
    for (const { watts } of this.readings) {
      total += watts;
      peak = Math.max(peak, watts);
    }
    return { total, peak };
  }
  fail(what) {
    throw new Error(what);
  }
}

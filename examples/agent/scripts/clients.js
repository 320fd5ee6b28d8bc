// What the agent logs of its web clients: a bounded number of lines, so
// that a flood of bad clients cannot flood the log.

// A log that bad clients cannot flood: at most `max` lines in each
// `windowMs`; past them each line is only counted, by kind, and when the
// window ends one line tells how many were left out.
function LogLimit(max, windowMs) {
    this.max = max;
    this.windowMs = windowMs;
    this.lock = System.createMutex();
    this.start = 0;             // of the current window; 0: none yet
    this.written = 0;
    this.left = {};             // kind -> lines left out in this window
    this.leftTotal = 0;
}

// True when a line of this kind may be written now; otherwise it is
// counted. A line after a window with lines left out opens a new window,
// so report() must be asked first (the server's housekeeping does).
LogLimit.prototype.take = function (kind, now) {
    System.lockMutex(this.lock);
    try {
        if (!this.start || now - this.start >= this.windowMs) {
            if (this.leftTotal) return this.count(kind);
            this.start = now;
            this.written = 0;
        }
        if (this.written < this.max) {
            this.written++;
            return true;
        }
        return this.count(kind);
    } finally {
        System.unlockMutex(this.lock);
    }
};

LogLimit.prototype.count = function (kind) {
    this.left[kind] = (this.left[kind] || 0) + 1;
    this.leftTotal++;
    return false;
};

// Once the window has ended (or at once with `now` null, at the end): what
// was left out, {total, seconds, kinds: {kind: n}}, or null. Either way a
// new window starts with the next line.
LogLimit.prototype.report = function (now) {
    System.lockMutex(this.lock);
    try {
        if (!this.leftTotal || (now !== null && now - this.start < this.windowMs)) return null;
        var r = {total: this.leftTotal, seconds: Math.round(((now === null ? Date.now() : now) - this.start) / 1000),
                 kinds: this.left};
        this.left = {};
        this.leftTotal = 0;
        this.start = 0;
        return r;
    } finally {
        System.unlockMutex(this.lock);
    }
};

// What a server grants its clients: how many it serves at once (in all,
// and from one address), one deadline for each request, and how many
// lines about clients go to the log. Each client costs a thread and its
// memory while it is served, so a flood of clients is met by refusing
// some of them, never by starting more threads.
//
// Nothing here knows HTTP or the agent: the server asks before it starts
// a thread, and gives the place back when the thread ends.

// options: maxClients (served at once, in all), maxPerAddress (of them,
// from one address), maxRefusing (told "busy" at once; a client past
// those is closed unanswered, which costs no thread), requestMs (from
// accept to the answer sent), refuseMs (the same for a "busy" answer).
function ClientLimits(options) {
    this.options = options;
    this.lock = System.createMutex();
    this.serving = 0;
    this.refusing = 0;
    this.byAddress = {};        // address -> clients served from it now
}

ClientLimits.prototype.locked = function (fn) {
    System.lockMutex(this.lock);
    try {
        return fn.call(this);
    } finally {
        System.unlockMutex(this.lock);
    }
};

// For a client just accepted from `address`: 'serve', 'refuse' (answer
// busy) or 'drop' (close at once). 'serve' and 'refuse' hold a place
// until release(address, verdict).
ClientLimits.prototype.admit = function (address) {
    return this.locked(function () {
        var o = this.options, from = this.byAddress[address] || 0;
        if (this.serving < o.maxClients && from < o.maxPerAddress) {
            this.serving++;
            this.byAddress[address] = from + 1;
            return 'serve';
        }
        if (this.refusing < o.maxRefusing) {
            this.refusing++;
            return 'refuse';
        }
        return 'drop';
    });
};

ClientLimits.prototype.release = function (address, verdict) {
    this.locked(function () {
        if (verdict == 'refuse') {
            this.refusing--;
        } else if (verdict == 'serve') {
            this.serving--;
            if (--this.byAddress[address] <= 0) delete this.byAddress[address];
        }
    });
};

// The time by which a client with this verdict must have its answer.
ClientLimits.prototype.deadline = function (verdict, now) {
    return now + (verdict == 'refuse' ? this.options.refuseMs : this.options.requestMs);
};

ClientLimits.prototype.figures = function () {
    return this.locked(function () {
        return {serving: this.serving, refusing: this.refusing, addresses: Object.keys(this.byAddress).length};
    });
};

// The time-out for a socket's next wait, so that no wait ends later than
// a second past the deadline: Socket.setTimeout takes whole seconds (and
// 0 would mean no limit), so what is left is rounded up, to one at least.
// Rounded up, a wait that times out ends at the deadline or after it, so a
// recv that returns '' earlier was a close, not a time-out.
ClientLimits.waitSeconds = function (deadline, now) {
    return Math.max(1, Math.ceil((deadline - now) / 1000));
};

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

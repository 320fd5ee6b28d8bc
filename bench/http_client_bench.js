// The HTTP client's throughput against bench/http_client_peer.c (plain and
// TLS): sequential requests on one kept connection against a new
// connection each, in the blocking and the promise form, and requests
// several at a time. Run by bench/http_client_run.py; prints one line per
// figure: "<name> <requests per second> <requests>".
System.loadModule('kx4net.dll');
var PLAIN = 'http://127.0.0.1:' + envp.BENCH_HTTP_PORT + '/';
var TLS = 'https://127.0.0.1:' + envp.BENCH_HTTPS_PORT + '/';
var SECONDS = +(envp.BENCH_SECONDS || 3);

function report(name, n, ms) {
    System.print(name + ' ' + Math.round(n * 1000 / ms) + ' ' + n);
}

function sync(name, url, options) {
    http.requestSync(url, options);  // a first connection, outside the figure
    var n = 0, start = Date.now(), end = start + SECONDS * 1000;
    while (Date.now() < end) {
        if (http.requestSync(url, options).status != 200) throw new Error('bad answer');
        n++;
    }
    report(name, n, Date.now() - start);
}

// `width` requests at a time, each settled one followed by another.
function promised(name, url, options, width) {
    return new Promise(function (resolve, reject) {
        var n = 0, running = 0, start = Date.now(), end = start + SECONDS * 1000;
        function next() {
            if (Date.now() >= end) {
                if (running == 0) {
                    report(name, n, Date.now() - start);
                    resolve();
                }
                return;
            }
            running++;
            http.request(url, options).then(function (r) {
                running--;
                if (r.status != 200) return reject(new Error('bad answer'));
                n++;
                next();
            }, reject);
        }
        for (var i = 0; i < width; i++) next();
    });
}

var TRUST = {verify: false};
sync('sync_keepalive_plain', PLAIN, {});
sync('sync_new_connection_plain', PLAIN, {keepAlive: false});
sync('sync_keepalive_tls', TLS, TRUST);
sync('sync_new_connection_tls', TLS, {verify: false, keepAlive: false});
promised('promise_keepalive_plain', PLAIN, {}, 1).then(function () {
    return promised('promise_new_connection_plain', PLAIN, {keepAlive: false}, 1);
}).then(function () {
    return promised('promise_keepalive_plain_x6', PLAIN, {}, 6);
}).then(function () {
    return promised('promise_keepalive_tls', TLS, TRUST, 1);
}).then(function () {
    return promised('promise_keepalive_tls_x6', TLS, TRUST, 6);
}).then(null, function (e) { System.print('error ' + e.message); System.exit(1); });

// The web interface: the status page (/) and the JSON endpoint
// (/status.json), over HTTP and over HTTPS, with the http server of
// kx4net. One thread of the agent ("web") runs both servers' handlers from
// its event loop; the connections themselves, slow and flooding clients
// included, are the server's, on a thread of its own, and cost no script
// thread.
//
// The server answers bad clients itself (400, 408, 413, 431, and 503 past
// the caps on connections) and tells the agent of each, which counts them
// all and logs them at a bounded rate (LogLimit, clients.js).

var Web = {
    REQUEST_SECONDS: 5,         // from the connection (or the kept connection's next byte) to the whole request
    MAX_CLIENTS: 32,            // connections at once
    MAX_PER_ADDRESS: 8,         // of them from one address, so that one flooding host leaves room for others
    LOG_LINES: 10,              // lines about bad clients in the log per LOG_WINDOW_MS, then one line of what was left out
    LOG_WINDOW_MS: 60000,
    MAX_REQUEST: 8192,          // bytes of request head at most
    keyFile: 'agent.key',
    certFile: 'agent.crt',
    servers: [],
    log: null,                  // LogLimit, made by start
    running: false,             // the web thread runs its loop

    // The key and the certificate: made on the first start and kept in the
    // data folder (a key that an older installation put beside the
    // executable is still used). The certificate names localhost, the
    // loopback address, this computer and the address the agent listens
    // on, so a browser that trusts it accepts any of them.
    certificate: function (folder, data, listen) {
        var key = File.status(folder + Web.keyFile) ? folder + Web.keyFile : data + Web.keyFile;
        var cert = data + Web.certFile;
        if (File.status(cert) && File.status(key)) return {cert: cert, key: key, made: false};
        var host = Socket.getHostName(), names = ['localhost', '127.0.0.1'];
        if (host) names.push(host);
        if (listen && listen != '*' && names.indexOf(listen) < 0) names.push(listen);
        try {
            Socket.createSSLCertificate({keyFile: key, newKey: 'rsa', outputFile: cert, CN: 'localhost',
                                         O: 'kx4 power agent', OU: host, altNames: names,
                                         notAfter: 5 * 365 * 86400});
        } catch (e) {
            return {error: e.message};
        }
        return {cert: cert, key: key, made: true, names: names};
    },

    // The servers run on a thread of their own, whose loop (System.sleep)
    // calls the handlers until the agent stops.
    start: function (settings, folder, data) {
        Web.log = new LogLimit(Web.LOG_LINES, Web.LOG_WINDOW_MS);
        var tls = null;
        if (settings.httpsPort) {
            tls = Web.certificate(folder, data, settings.listen);
            if (tls.error) Agent.event('web', 'HTTPS off: ' + tls.error, 'warning');
            else if (tls.made) Agent.event('web', 'certificate made: ' + Web.certFile + ' for ' + tls.names.join(', '));
        }
        Web.running = true;
        Agent.startThread('web', function () {
            try {
                if (settings.httpPort) Web.listen('http', settings.listen, settings.httpPort, null);
                if (tls && !tls.error) Web.listen('https', settings.listen, settings.httpsPort, tls);
                while (!Agent.stopping) System.sleep(100);
            } finally {
                Web.close();
                Web.running = false;
            }
        });
    },

    listen: function (scheme, address, port, tls) {
        var options = {headersTimeout: Web.REQUEST_SECONDS * 1000, requestTimeout: Web.REQUEST_SECONDS * 1000,
                       maxHeaderSize: Web.MAX_REQUEST, maxBodySize: 0, maxConnections: Web.MAX_CLIENTS,
                       maxConnectionsPerClient: Web.MAX_PER_ADDRESS,
                       onClientError: function (info) { Web.clientError(scheme, info); }};
        if (tls) {
            options.cert = tls.cert;
            options.key = tls.key;
        }
        var site = {scheme: scheme, hostPort: port, hosts: null};
        var server = http.createServer(options, function (req, res) { Web.serve(site, req, res); });
        server.listen(port, address == '*' ? '0.0.0.0' : address);
        Web.servers.push(server);
        // The names a request may give as its Host: what this server
        // listens on, nothing else. A browser page of another site that a
        // DNS answer points at this machine (DNS rebinding) sends its own
        // site's name, and is refused.
        var names = address == '*' ? ['localhost', '127.0.0.1', Socket.getHostName(), Socket.getLocalAddress()]
                                   : address == '127.0.0.1' ? ['localhost', '127.0.0.1'] : [address, server.address];
        site.hosts = names.filter(function (n) { return n; }).map(function (n) { return n.toLowerCase(); });
        Agent.event('web', 'listening on ' + scheme + '://' + server.address + ':' + server.port + '/');
    },

    close: function () {
        for (var i = 0; i < Web.servers.length; i++) Web.servers[i].close();
        Web.servers = [];
    },

    // Called often by the main loop, and with `last` once every client
    // thread has ended: the line about the bad clients the log left out.
    housekeeping: function (last) {
        var r = Web.log && Web.log.report(last ? null : Date.now());
        if (!r) return;
        var kinds = [];
        for (var kind in r.kinds) kinds.push(r.kinds[kind] + ' ' + kind);
        Agent.event('web', r.total + ' more clients not logged in the last ' + r.seconds + ' s: ' + kinds.join(', '),
                    'warning');
    },

    // A client worth a line: counted always, logged within the limit.
    badClient: function (counter, kind, text, level) {
        Agent.count(counter);
        if (Web.log.take(kind, Date.now())) Agent.event('web', text, level);
    },

    // What the server did with a client on its own (onClientError).
    clientError: function (scheme, info) {
        var who = scheme + ' client ' + info.address;
        if (info.reason == 'busy')
            Web.badClient('busyClients', 'busy', who + ' answered 503: ' + Web.MAX_CLIENTS + ' clients at once, or ' +
                          Web.MAX_PER_ADDRESS + ' from its address', 'warning');
        else if (info.reason == 'timeout' && !info.bytes)
            Web.badClient('silentClients', 'silent', who + ' sent nothing in ' + Web.REQUEST_SECONDS + ' s: closed');
        else if (info.reason == 'timeout')
            Web.badClient('slowClients', 'slow', who + ' sent ' + info.bytes + ' bytes but no whole request in ' +
                          Web.REQUEST_SECONDS + ' s: closed', 'warning');
        else if (info.status)
            Web.badClient('badRequests', 'not HTTP', who + ' sent ' + info.bytes + ' bytes that are not HTTP: ' + info.status,
                          'warning');
        else
            Web.badClient('droppedClients', 'no request', who + ' closed without a request' +
                          (scheme == 'https' ? ' (or its TLS handshake failed)' : ''));
    },

    serve: function (site, req, res) {
        var host = req.headers.host;
        if (host !== undefined && !Web.hostServed(site, host)) {
            Web.badClient('wrongHosts', 'wrong host', site.scheme + ' client ' + req.remoteAddress + ' asked for host ' +
                          JSON.stringify(host.slice(0, 64)) + ': 421', 'warning');
            Web.respond(res, 421, 'text/plain', 'Not served here: ' + host + '\n');
            return;
        }
        var page = Pages.route(req.method, req.path, site.scheme);
        Web.respond(res, page.status, page.type, page.body);
        if (page.status == 200) Agent.count(site.scheme == 'https' ? 'pagesHttps' : 'pagesHttp');
    },

    // What the status page tells of the clients now.
    figures: function () {
        var connections = 0;
        for (var i = 0; i < Web.servers.length; i++) connections += Web.servers[i].connections;
        return {connections: connections,
                limits: {requestSeconds: Web.REQUEST_SECONDS, maxClients: Web.MAX_CLIENTS,
                         maxPerAddress: Web.MAX_PER_ADDRESS}};
    },

    // Whether a Host value names this site: one of its names, with its
    // port or none.
    hostServed: function (site, host) {
        var m = /^(\[[^\]]*\]|[^:]*)(?::(\d+))?$/.exec(host.toLowerCase());
        if (!m || (m[2] !== undefined && +m[2] != site.hostPort)) return false;
        return site.hosts.indexOf(m[1]) >= 0;
    },

    // body: text whose characters are sent as UTF-8.
    respond: function (res, status, type, body) {
        res.writeHead(status, {'Content-Type': type + '; charset=utf-8', 'Cache-Control': 'no-store',
                               'X-Content-Type-Options': 'nosniff'});
        res.end(unescape(encodeURIComponent(body)));
    }
};

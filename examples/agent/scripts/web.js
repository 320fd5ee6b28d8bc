// The web interface: the status page (/) and the JSON endpoint
// (/status.json), over HTTP and over HTTPS, with Socket. One thread per
// listening socket accepts; one thread per client reads its request,
// answers it and closes the connection.
//
// Clients are limited (ClientLimits, clients.js): a bounded number are
// served at once, each request has one deadline from its accept to its
// answer, however its bytes trickle in, and past the cap a client is
// answered 503 or, past that too, closed at once. Lines about bad clients
// go to the log at a bounded rate (LogLimit); the counters count them all.

var Web = {
    REQUEST_SECONDS: 5,         // from accept to the answer sent, for the whole request
    BUSY_SECONDS: 2,            // the same for a 503
    MAX_CLIENTS: 32,            // served at once: a thread and its memory each
    MAX_PER_ADDRESS: 8,         // of them from one address, so that one flooding host leaves room for others
    MAX_REFUSING: 8,            // told 503 at once; past them a client is closed unanswered
    LOG_LINES: 10,              // lines about bad clients in the log per LOG_WINDOW_MS, then one line of what was left out
    LOG_WINDOW_MS: 60000,
    MAX_REQUEST: 8192,          // bytes of request head we read at most
    keyFile: 'agent.key',
    certFile: 'agent.crt',
    servers: [],
    limits: null,               // ClientLimits, made by start
    log: null,                  // LogLimit, made by start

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

    start: function (settings, folder, data) {
        Web.limits = new ClientLimits({maxClients: Web.MAX_CLIENTS, maxPerAddress: Web.MAX_PER_ADDRESS,
                                       maxRefusing: Web.MAX_REFUSING, requestMs: Web.REQUEST_SECONDS * 1000,
                                       refuseMs: Web.BUSY_SECONDS * 1000});
        Web.log = new LogLimit(Web.LOG_LINES, Web.LOG_WINDOW_MS);
        if (settings.httpPort) Web.listen('http', settings.listen, settings.httpPort);
        if (!settings.httpsPort) return;
        var tls = Web.certificate(folder, data, settings.listen);
        if (tls.error) {
            Agent.event('web', 'HTTPS off: ' + tls.error, 'warning');
            return;
        }
        if (tls.made) Agent.event('web', 'certificate made: ' + Web.certFile + ' for ' + tls.names.join(', '));
        Web.listen('https', settings.listen, settings.httpsPort, tls);
    },

    listen: function (scheme, address, port, tls) {
        var server = new Socket(tls ? 'ssl' : 'tcp');
        if (tls) {
            server.cert = tls.cert;
            server.key = tls.key;
        }
        server.bind(address, port);
        Web.servers.push(server);
        // The names a request may give as its Host: what this server
        // listens on, nothing else. A browser page of another site that a
        // DNS answer points at this machine (DNS rebinding) sends its own
        // site's name, and is refused.
        var names = address == '*' ? ['localhost', '127.0.0.1', Socket.getHostName(), Socket.getLocalAddress()]
                                   : address == '127.0.0.1' ? ['localhost', '127.0.0.1'] : [address, server.ip];
        server.hosts = names.filter(function (n) { return n; }).map(function (n) { return n.toLowerCase(); });
        server.hostPort = port;
        Agent.event('web', 'listening on ' + scheme + '://' + server.ip + ':' + port + '/');
        Agent.startThread(scheme + ' server', function () { Web.accept(server, scheme); });
    },

    // Closing the listeners ends their accept threads.
    stop: function () {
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

    accept: function (server, scheme) {
        var n = 0;
        while (!Agent.stopping) {
            var client;
            try {
                client = server.accept();
            } catch (e) {
                if (Agent.stopping) return;     // Web.stop closed the listener
                throw e;
            }
            var address = client.ip, verdict = Web.limits.admit(address);
            if (verdict == 'drop') {
                // No thread for it: closed now, with what it sent unread.
                client.close();
                Web.badClient('shedClients', 'closed at once', scheme + ' client ' + address + ' closed at once: ' +
                              Web.MAX_CLIENTS + ' clients served and ' + Web.MAX_REFUSING + ' told busy already', 'warning');
                continue;
            }
            Web.serveOnThread(client, scheme, scheme + (verdict == 'serve' ? ' client ' : ' busy ') + ++n, server,
                              verdict, address);
        }
    },

    // A function of its own, so that each thread gets its own client. The
    // deadline counts from here: the thread's start is part of it.
    serveOnThread: function (client, scheme, name, server, verdict, address) {
        var deadline = Web.limits.deadline(verdict, Date.now());
        try {
            Agent.startThread(name, function () {
                try {
                    if (verdict == 'serve') Web.serve(client, scheme, server, deadline);
                    else Web.refuse(client, scheme, deadline);
                } finally {
                    client.close();
                    Web.limits.release(address, verdict);
                }
            });
        } catch (e) {
            // No thread to be had: this client goes, the server stays.
            client.close();
            Web.limits.release(address, verdict);
            Web.badClient('shedClients', 'closed at once', scheme + ' client ' + address + ' closed at once: ' +
                          e.message, 'alarm');
        }
    },

    // Up to the end of the request head, the deadline or MAX_REQUEST bytes:
    // {head, expired}. expired: the deadline ended the wait, not the client.
    readHead: function (client, deadline) {
        var head = '', part;
        while (head.indexOf('\r\n\r\n') < 0 && head.length < Web.MAX_REQUEST) {
            if (Date.now() >= deadline) return {head: head, expired: true};
            client.setTimeout(ClientLimits.waitSeconds(deadline, Date.now()));
            if ((part = client.recv(4096)) === '') return {head: head, expired: Date.now() >= deadline - 50};
            head += part;
            // A request line starts with a method name: anything else is
            // not HTTP, and need not be read to its end.
            if (!/^[A-Z]{1,10}( |$)/.test(head)) break;
        }
        return {head: head, expired: false};
    },

    serve: function (client, scheme, server, deadline) {
        var got = Web.readHead(client, deadline), head = got.head, who = scheme + ' client ' + client.ip;
        var request = Web.parse(head);
        if (!head) {
            // Nothing came: a client silent until the deadline, or one that
            // closed first (over HTTPS also a failed handshake: garbage, an
            // old TLS version, or a hello too slow for the deadline).
            if (got.expired)
                Web.badClient('silentClients', 'silent', who + ' sent nothing in ' + Web.REQUEST_SECONDS + ' s: closed');
            else
                Web.badClient('droppedClients', 'no request', who + ' closed without a request' +
                              (scheme == 'https' ? ' (or its TLS handshake failed)' : ''));
            return;
        }
        if (!request && got.expired && /^[A-Z]{1,10}( |$)/.test(head)) {
            // The start of a request, trickling: cut off at the deadline.
            Web.badClient('slowClients', 'slow', who + ' sent ' + head.length + ' bytes but no whole request in ' +
                          Web.REQUEST_SECONDS + ' s: closed', 'warning');
            return;
        }
        client.setTimeout(ClientLimits.waitSeconds(deadline, Date.now()));
        if (!request) {
            Web.badClient('badRequests', 'not HTTP', who + ' sent ' + head.length + ' bytes that are not HTTP: 400', 'warning');
            Web.respond(client, 400, 'text/plain', 'Bad request\n');
            return;
        }
        if (request.host !== null && !Web.hostServed(server, request.host)) {
            Web.badClient('wrongHosts', 'wrong host', who + ' asked for host ' + JSON.stringify(request.host.slice(0, 64)) +
                          ': 421', 'warning');
            Web.respond(client, 421, 'text/plain', 'Not served here: ' + request.host + '\n');
            return;
        }
        var page = Pages.route(request.method, request.path, scheme);
        Web.respond(client, page.status, page.type, page.body);
        if (page.status == 200) Agent.count(scheme == 'https' ? 'pagesHttps' : 'pagesHttp');
    },

    // Past the cap: 503 at once, then what the client sends is read (up to
    // its head's end or the deadline), since a TCP close with bytes unread
    // resets the connection, and the client could lose the answer.
    refuse: function (client, scheme, deadline) {
        client.setTimeout(ClientLimits.waitSeconds(deadline, Date.now()));
        Web.respond(client, 503, 'text/plain', 'Busy: try again in a few seconds\n',
                    'Retry-After: ' + Web.REQUEST_SECONDS + '\r\n');
        Web.readHead(client, deadline);
        Web.badClient('busyClients', 'busy', scheme + ' client ' + client.ip + ' answered 503: ' + Web.MAX_CLIENTS +
                      ' clients at once, or ' + Web.MAX_PER_ADDRESS + ' from its address', 'warning');
    },

    // What the status page tells of the clients now.
    figures: function () {
        var f = Web.limits ? Web.limits.figures() : {serving: 0, refusing: 0, addresses: 0};
        f.limits = {requestSeconds: Web.REQUEST_SECONDS, maxClients: Web.MAX_CLIENTS, maxPerAddress: Web.MAX_PER_ADDRESS,
                    maxRefusing: Web.MAX_REFUSING, busySeconds: Web.BUSY_SECONDS};
        return f;
    },

    // {method, path, host} from a complete request head, or null; host is
    // the Host header's value (null without one).
    parse: function (head) {
        var m = /^([A-Z]{1,10}) (\/[^ \r\n]*) HTTP\/1\.[01]\r\n/.exec(head);
        if (!m || head.indexOf('\r\n\r\n') < 0) return null;
        var host = /\r\nHost:[ \t]*([^\r\n]*?)[ \t]*\r\n/i.exec(head);
        return {method: m[1], path: m[2].replace(/\?.*$/, ''), host: host ? host[1] : null};
    },

    // Whether a Host value names this server: one of its names, with its
    // port or none.
    hostServed: function (server, host) {
        var m = /^(\[[^\]]*\]|[^:]*)(?::(\d+))?$/.exec(host.toLowerCase());
        if (!m || (m[2] !== undefined && +m[2] != server.hostPort)) return false;
        return server.hosts.indexOf(m[1]) >= 0;
    },

    REASONS: {200: 'OK', 400: 'Bad Request', 404: 'Not Found', 405: 'Method Not Allowed', 421: 'Misdirected Request',
              503: 'Service Unavailable'},

    // body: text whose characters are sent as UTF-8; extra: header lines,
    // each ending in CR LF.
    respond: function (client, status, type, body, extra) {
        var bytes = unescape(encodeURIComponent(body));
        client.send('HTTP/1.1 ' + status + ' ' + Web.REASONS[status] + '\r\n' +
                    'Content-Type: ' + type + '; charset=utf-8\r\n' +
                    'Content-Length: ' + bytes.length + '\r\n' +
                    'Cache-Control: no-store\r\n' +
                    'X-Content-Type-Options: nosniff\r\n' +
                    (extra || '') + 'Connection: close\r\n\r\n' + bytes);
    }
};

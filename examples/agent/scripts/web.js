// The web interface: the status page (/) and the JSON endpoint
// (/status.json), over HTTP and over HTTPS, with Socket. One thread per
// listening socket accepts; one thread per client reads its request,
// answers it and closes the connection.
//
// A client that sends nothing holds only its own thread, for the time-out;
// one that sends something that is not HTTP gets a 400 at once. Neither
// keeps the others from being served.

var Web = {
    CLIENT_TIMEOUT: 5,          // seconds a client may take to send its request
    MAX_REQUEST: 8192,          // bytes of request head we read at most
    keyFile: 'agent.key',
    certFile: 'agent.crt',
    servers: [],

    // The certificate: made from the key on the first start, then kept.
    // The key comes from the installation (openssl genrsa -out agent.key
    // 2048); without it the agent serves HTTP only.
    certificate: function (folder) {
        var key = folder + Web.keyFile, cert = folder + Web.certFile;
        if (!File.status(key)) return {error: 'no ' + Web.keyFile + ' beside the executable'};
        if (File.status(cert)) return {cert: cert, key: key, made: false};
        var host = Socket.getHostName();
        Socket.createSSLCertificate({keyFile: key, outputFile: cert, CN: 'localhost', O: 'kx4 power agent',
                                     OU: host, serial: Date.now() % 2147483647, notAfter: 5 * 365 * 86400});
        return {cert: cert, key: key, made: true};
    },

    start: function (settings, folder) {
        if (settings.httpPort) Web.listen('http', settings.listen, settings.httpPort);
        if (!settings.httpsPort) return;
        var tls = Web.certificate(folder);
        if (tls.error) {
            Agent.event('web', 'HTTPS off: ' + tls.error + ' (make one with: openssl genrsa -out agent.key 2048)', 'warning');
            return;
        }
        if (tls.made) Agent.event('web', 'certificate made: ' + Web.certFile + ' (CN=localhost, from ' + Web.keyFile + ')');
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
            Web.serveOnThread(client, scheme, scheme + ' client ' + ++n, server);
        }
    },

    // A function of its own, so that each thread gets its own client.
    serveOnThread: function (client, scheme, name, server) {
        Agent.startThread(name, function () {
            try {
                Web.serve(client, scheme, server);
            } finally {
                client.close();
            }
        });
    },

    serve: function (client, scheme, server) {
        client.setTimeout(Web.CLIENT_TIMEOUT);
        var started = Date.now(), head = '', part;
        while (head.indexOf('\r\n\r\n') < 0 && head.length < Web.MAX_REQUEST) {
            if ((part = client.recv(4096)) === '') break;
            head += part;
            // A request line starts with a method name: anything else is
            // not HTTP, and need not be read to its end.
            if (!/^[A-Z]{1,10}( |$)/.test(head)) break;
        }
        var request = Web.parse(head);
        if (!head) {
            // Nothing came: a client silent until the time-out, or one that
            // closed first (over HTTPS also a failed handshake: garbage, an
            // old TLS version).
            if (Date.now() - started >= Web.CLIENT_TIMEOUT * 1000 - 100) {
                Agent.count('silentClients');
                Agent.event('web', scheme + ' client ' + client.ip + ' sent nothing in ' + Web.CLIENT_TIMEOUT + ' s: closed');
            } else {
                Agent.count('droppedClients');
                Agent.event('web', scheme + ' client ' + client.ip + ' closed without a request' +
                            (scheme == 'https' ? ' (or its TLS handshake failed)' : ''));
            }
            return;
        }
        if (!request) {
            Agent.count('badRequests');
            Agent.event('web', scheme + ' client ' + client.ip + ' sent ' + head.length + ' bytes that are not HTTP: 400', 'warning');
            Web.respond(client, 400, 'text/plain', 'Bad request\n');
            return;
        }
        if (request.host !== null && !Web.hostServed(server, request.host)) {
            Agent.count('wrongHosts');
            Agent.event('web', scheme + ' client ' + client.ip + ' asked for host ' + JSON.stringify(request.host.slice(0, 64)) +
                        ': 421', 'warning');
            Web.respond(client, 421, 'text/plain', 'Not served here: ' + request.host + '\n');
            return;
        }
        var page = Pages.route(request.method, request.path, scheme);
        Web.respond(client, page.status, page.type, page.body);
        if (page.status == 200) Agent.count(scheme == 'https' ? 'pagesHttps' : 'pagesHttp');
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

    REASONS: {200: 'OK', 400: 'Bad Request', 404: 'Not Found', 405: 'Method Not Allowed', 421: 'Misdirected Request'},

    // body: text whose characters are sent as UTF-8.
    respond: function (client, status, type, body) {
        var bytes = unescape(encodeURIComponent(body));
        client.send('HTTP/1.1 ' + status + ' ' + Web.REASONS[status] + '\r\n' +
                    'Content-Type: ' + type + '; charset=utf-8\r\n' +
                    'Content-Length: ' + bytes.length + '\r\n' +
                    'Cache-Control: no-store\r\n' +
                    'X-Content-Type-Options: nosniff\r\n' +
                    'Connection: close\r\n\r\n' + bytes);
    }
};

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
        Agent.event('web', 'listening on ' + scheme + '://' + (address == '*' ? '127.0.0.1' : address) + ':' + port + '/');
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
            Web.serveOnThread(client, scheme, scheme + ' client ' + ++n);
        }
    },

    // A function of its own, so that each thread gets its own client.
    serveOnThread: function (client, scheme, name) {
        Agent.startThread(name, function () {
            try {
                Web.serve(client, scheme);
            } finally {
                client.close();
            }
        });
    },

    serve: function (client, scheme) {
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
        var page = Pages.route(request.method, request.path, scheme);
        Web.respond(client, page.status, page.type, page.body);
        if (page.status == 200) Agent.count(scheme == 'https' ? 'pagesHttps' : 'pagesHttp');
    },

    // {method, path} from a complete request head, or null.
    parse: function (head) {
        var m = /^([A-Z]{1,10}) (\/[^ \r\n]*) HTTP\/1\.[01]\r\n/.exec(head);
        if (!m || head.indexOf('\r\n\r\n') < 0) return null;
        return {method: m[1], path: m[2].replace(/\?.*$/, '')};
    },

    REASONS: {200: 'OK', 400: 'Bad Request', 404: 'Not Found', 405: 'Method Not Allowed'},

    // body: text whose characters are sent as UTF-8.
    respond: function (client, status, type, body) {
        var bytes = unescape(encodeURIComponent(body));
        client.send('HTTP/1.1 ' + status + ' ' + Web.REASONS[status] + '\r\n' +
                    'Content-Type: ' + type + '; charset=utf-8\r\n' +
                    'Content-Length: ' + bytes.length + '\r\n' +
                    'Cache-Control: no-store\r\n' +
                    'Connection: close\r\n\r\n' + bytes);
    }
};

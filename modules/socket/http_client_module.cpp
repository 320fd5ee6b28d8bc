/* The natives of http.request and http.requestSync (the script of
 * http_client.js defines the two on the global `http`):
 *
 *   start(url, options, headerList, dispatch)  the id of a job started on a
 *       thread of its own; the calling thread's event loop watches the
 *       thread's mailbox and calls dispatch() when jobs end
 *   takeDone(dispatch)   the ids of this thread's jobs that ended (and the
 *       mailbox watched again while others run)
 *   finish(id)           the job's response, or its error thrown
 *   requestSync(url, options, headerList)  the job run on the calling
 *       thread with the heap released, and its response
 *
 * headerList is [name, value, name, value, ...], made by the script from
 * options.headers (a native cannot list an object's names).
 *
 * A job holds no script value: what it needs is copied from the arguments
 * before it starts, and its answer is made into script values only by
 * finish, on the thread that asked. A thread whose script drops the
 * promise leaves the job to end on its own; its result is then dropped. */
#include <limits.h>
#include <math.h>
#include <process.h>
#include <string.h>

#include <deque>
#include <map>

#include "http_client.h"

namespace kx4 {
const char *httpClientScript();  // made from http_client.js
}

namespace kx4net {

using namespace httpc;

namespace {

// Natives only (the heap lock guards them); made once and never destroyed.
std::map<uint32_t, std::shared_ptr<Job>> &jobs = *new std::map<uint32_t, std::shared_ptr<Job>>;
std::map<DWORD, std::shared_ptr<Mailbox>> &mailboxes = *new std::map<DWORD, std::shared_ptr<Mailbox>>;
uint32_t lastId;

const char kUsage[] = "http.request(<url>, [options])";
const char kKeptSettle[] = "kx4net.http.settle";  // the script's table of waiting promises

std::string shown(const std::string &url) { return url.size() > 300 ? url.substr(0, 300) + "..." : url; }

// Reports "http.request: <url>: <why>", unless a getter or conversion
// threw already (that exception goes to the script instead).
JSBool fail(JSContext *cx, const std::string &url, const std::string &why) {
    if (!kx4ErrorPending(api, cx)) api->reportError(cx, "http.request: %s: %s", shown(url).c_str(), why.c_str());
    return JS_FALSE;
}

bool isTokenChar(unsigned char c) {
    return c > 0x20 && c < 0x7f && !strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool isToken(const std::string &s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!isTokenChar(c)) return false;
    return true;
}

std::string stringOf(JSContext *cx, jsval v) {
    const char *text = api->valueToString(cx, v);
    size_t length = api->valueStringLength(cx, v);
    return text ? std::string(text, length) : std::string();
}

// The fingerprint as 64 lower-case hex digits (colons dropped); empty when
// it is not one.
std::string fingerprintOf(const std::string &given) {
    std::string out;
    for (char c : given) {
        if (c == ':') continue;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::string();
        out.push_back(c);
    }
    return out.size() == 64 ? out : std::string();
}

// Reads and checks the URL (argv[0]), the options (argv[1]) and the header
// list (argv[2]). False with the error reported.
bool readRequest(JSContext *cx, uintN argc, jsval *argv, Request *rq) {
    if (argc < 1 || argv[0] == JSVAL_VOID) {
        api->reportError(cx, KX4_FORMAT_ERROR, kUsage);
        return false;
    }
    jsval urlValue = argv[0];
    if (!JSVAL_IS_STRING(urlValue)) {
        std::string text = stringOf(cx, urlValue);
        return fail(cx, text, "the URL is not a string");
    }
    rq->urlText = stringOf(cx, urlValue);
    const std::string &url = rq->urlText;
    jsval options = argc > 1 ? argv[1] : JSVAL_VOID;
    JSObject *opts = nullptr;
    if (options != JSVAL_VOID && options != JSVAL_NULL) {
        if (!kx4IsObject(options)) return fail(cx, url, "options is not an object");
        opts = JSVAL_TO_OBJECT(options);
    }
    if (opts) {
        jsval v = api->getPropertyValue(cx, opts, "method");
        if (v != JSVAL_VOID) {
            if (!JSVAL_IS_STRING(v)) return fail(cx, url, "options.method is not a string");
            std::string method = stringOf(cx, v);
            if (!isToken(method)) return fail(cx, url, "options.method is not a method name");
            for (char &c : method)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            rq->method = method;
        }
        v = api->getPropertyValue(cx, opts, "body");
        if (v != JSVAL_VOID && v != JSVAL_NULL) {
            if (JSVAL_IS_STRING(v)) {
                rq->body = stringOf(cx, v);
            } else {
                size_t length = 0;
                const char *bytes = kx4BufferBytes(api, cx, v, &length);
                if (!bytes) return fail(cx, url, "options.body is not a string or a buffer");
                rq->body.assign(bytes, length);
            }
            rq->hasBody = true;
        }
        v = api->getPropertyValue(cx, opts, "timeout");
        if (v != JSVAL_VOID) {
            double ms = JSVAL_IS_NUMBER(v) ? api->valueToNumber(cx, v) : NAN;
            if (!(ms >= 1)) return fail(cx, url, "options.timeout is not a number of milliseconds (1 or more)");
            rq->timeoutMs = ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        v = api->getPropertyValue(cx, opts, "maxRedirects");
        if (v != JSVAL_VOID) {
            double n = JSVAL_IS_NUMBER(v) ? api->valueToNumber(cx, v) : NAN;
            if (!(n >= 0)) return fail(cx, url, "options.maxRedirects is not a number (0 or more)");
            rq->maxRedirects = n >= 1000 ? 1000 : static_cast<int>(n);
        }
        v = api->getPropertyValue(cx, opts, "verify");
        if (v != JSVAL_VOID) {
            if (v == JSVAL_FALSE) {
                rq->tls.verify = false;
            } else if (JSVAL_IS_STRING(v) && api->valueStringLength(cx, v) > 0) {
                rq->tls.trust = stringOf(cx, v);
            } else {
                return fail(cx, url, "options.verify is not 'system', the path of a PEM file or false");
            }
        }
        v = api->getPropertyValue(cx, opts, "fingerprint");
        if (v != JSVAL_VOID) {
            rq->tls.fingerprint = JSVAL_IS_STRING(v) ? fingerprintOf(stringOf(cx, v)) : std::string();
            if (rq->tls.fingerprint.empty())
                return fail(cx, url, "options.fingerprint is not a SHA-256 in hex (64 digits, colons allowed)");
        }
        v = api->getPropertyValue(cx, opts, "minTLS");
        if (v != JSVAL_VOID) {
            rq->tls.minVersion = JSVAL_IS_STRING(v) ? tlsVersionOf(api->valueToString(cx, v)) : 0;
            if (!rq->tls.minVersion) return fail(cx, url, "options.minTLS is not '1.0', '1.1', '1.2' or '1.3'");
        }
        v = api->getPropertyValue(cx, opts, "keepAlive");
        if (v != JSVAL_VOID) {
            if (!JSVAL_IS_BOOLEAN(v)) return fail(cx, url, "options.keepAlive is not true or false");
            rq->keepAlive = v == JSVAL_TRUE;
        }
    }
    if (!rq->tls.minVersion) rq->tls.minVersion = tlsVersionOf(nullptr);
    if (rq->tls.trust.empty()) rq->tls.trust = "system";
    JSObject *list = argc > 2 && kx4IsObject(argv[2]) ? JSVAL_TO_OBJECT(argv[2]) : nullptr;
    uint32_t count = 0;
    if (list && api->getArrayLength(cx, list, &count)) {
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            jsval name = JSVAL_VOID, value = JSVAL_VOID;
            api->getElement(cx, list, static_cast<intN>(i), &name);
            api->getElement(cx, list, static_cast<intN>(i + 1), &value);
            std::string n = JSVAL_IS_STRING(name) ? stringOf(cx, name) : std::string();
            std::string t = JSVAL_IS_STRING(value) ? stringOf(cx, value) : std::string();
            if (!isToken(n)) return fail(cx, url, "options.headers: '" + shown(n) + "' is not a header name");
            if (t.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
                return fail(cx, url, "options.headers: the value of " + n + " holds a line break or a NUL");
            rq->headers.emplace_back(n, t);
        }
    }
    if (kx4ErrorPending(api, cx)) return false;
    // The URL is checked here too, so that a bad one fails at once.
    Url parsed;
    std::string why = parseUrl(url, &parsed);
    if (!why.empty()) return fail(cx, url, why);
    return true;
}

// The job's response as a script object into *rval, or its error thrown.
JSBool makeResponse(JSContext *cx, Job &job, jsval *rval) {
    if (!job.error.empty()) return fail(cx, job.request.urlText, job.error);
    const Response &r = job.response;
    JSObject *res = api->newObject(cx, nullptr);
    JSObject *headers = res ? api->newObject(cx, nullptr) : nullptr;
    if (!headers) return JS_FALSE;
    for (const auto &h : r.headers)
        kx4DefineResult(api, cx, headers, h.first.c_str(), api->newStringN(cx, h.second.data(), h.second.size()));
    jsval body = api->newStringN(cx, r.body.data(), r.body.size());
    if (body == JSVAL_VOID) {
        char why[96];
        snprintf(why, sizeof why, "the body (%lu bytes) does not fit in the script heap",
                 static_cast<unsigned long>(r.body.size()));
        // Replaces the heap's own "alloc failed".
        api->reportError(cx, "http.request: %s: %s", shown(job.request.urlText).c_str(), why);
        return JS_FALSE;
    }
    kx4DefineResultNumber(api, cx, res, "status", r.status);
    kx4DefineResult(api, cx, res, "statusText", api->newStringN(cx, r.statusText.data(), r.statusText.size()));
    kx4DefineResult(api, cx, res, "headers", OBJECT_TO_JSVAL(headers));
    kx4DefineResult(api, cx, res, "body", body);
    kx4DefineResult(api, cx, res, "url", api->newStringN(cx, r.url.data(), r.url.size()));
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(res);
    return JS_TRUE;
}

// Runs a job; never lets a C++ exception out.
void runGuarded(Job &job) {
    try {
        runJob(job);
    } catch (...) {
        job.response = Response();
        job.error = "out of memory";
    }
}

// Ends a job of the promise form: its id to its thread's mailbox.
void post(const std::shared_ptr<Job> &job) {
    std::shared_ptr<Mailbox> box = job->mailbox;
    if (!box) return;
    EnterCriticalSection(&box->lock);
    try {
        box->ended.push_back(job->id);
    } catch (...) {
    }
    LeaveCriticalSection(&box->lock);
    SetEvent(box->event);
}

// The threads that run the promise form's jobs: made as jobs come when
// none is idle, up to kMaxWorkers (more jobs wait in order for one, within
// their time-out, which counts from the call), and kept for kWorkerIdleMs
// after their last job. Starting a thread per request cost more than the
// request itself on a kept connection; under wine a thread also holds
// about 1 MB, hence the bound.
const DWORD kWorkerIdleMs = 10000;
const int kMaxWorkers = 64;

struct Workers {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE wake;
    std::deque<std::shared_ptr<Job>> queue;
    int idle = 0;
    int threads = 0;
    Workers() {
        InitializeCriticalSection(&lock);
        InitializeConditionVariable(&wake);
    }
};
Workers &workers = *new Workers;  // never destroyed: threads may still use it at the end

unsigned __stdcall workerThread(void *) {
    for (;;) {
        std::shared_ptr<Job> job;
        EnterCriticalSection(&workers.lock);
        while (workers.queue.empty()) {
            workers.idle++;
            BOOL woken = SleepConditionVariableCS(&workers.wake, &workers.lock, kWorkerIdleMs);
            workers.idle--;
            if (!woken && workers.queue.empty()) {
                workers.threads--;
                LeaveCriticalSection(&workers.lock);
                return 0;
            }
        }
        job = std::move(workers.queue.front());
        workers.queue.pop_front();
        LeaveCriticalSection(&workers.lock);
        runGuarded(*job);
        post(job);
    }
}

// Queues the job; a new thread when there are more queued jobs than idle
// threads, and fewer threads than kMaxWorkers.
bool startJob(const std::shared_ptr<Job> &job) {
    EnterCriticalSection(&workers.lock);
    bool ok = true;
    try {
        workers.queue.push_back(job);
    } catch (...) {
        ok = false;
    }
    if (ok && workers.queue.size() > static_cast<size_t>(workers.idle) && workers.threads < kMaxWorkers) {
        uintptr_t t = _beginthreadex(nullptr, 256 * 1024, workerThread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (t) {
            CloseHandle(reinterpret_cast<HANDLE>(t));
            workers.threads++;
        } else if (workers.threads == 0) {
            workers.queue.pop_back();
            ok = false;
        }
    }
    if (ok) WakeConditionVariable(&workers.wake);
    LeaveCriticalSection(&workers.lock);
    return ok;
}

JSBool httpStart(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    jsval dispatch = argc > 3 ? argv[3] : JSVAL_VOID;
    std::shared_ptr<Job> job;
    try {
        job = std::make_shared<Job>();
    } catch (...) {
        api->reportError(cx, "http.request: out of memory");
        return JS_FALSE;
    }
    if (!readRequest(cx, argc, argv, &job->request)) return JS_FALSE;
    job->request.started = GetTickCount64();
    std::shared_ptr<Mailbox> &box = mailboxes[GetCurrentThreadId()];
    if (!box) box = std::make_shared<Mailbox>();
    if (!box->event) return fail(cx, job->request.urlText, "cannot make an event");
    if (++lastId >= 0x40000000) lastId = 1;
    job->id = lastId;
    job->mailbox = box;
    // The thread first: a watch with no job behind it would keep the
    // thread's loop waiting for ever.
    if (!startJob(job)) return fail(cx, job->request.urlText, "cannot start the request's thread");
    jobs[job->id] = job;
    box->pending++;
    if (!box->watched) {
        if (!kx4WatchEvent(api, cx, box->event, 0, dispatch)) {
            // The job runs on and its result is dropped.
            jobs.erase(job->id);
            box->pending--;
            return JS_FALSE;
        }
        box->watched = true;
    }
    *rval = INT_TO_JSVAL(static_cast<int32_t>(job->id));
    return JS_TRUE;
}

JSBool httpTakeDone(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    jsval dispatch = argc > 0 ? argv[0] : JSVAL_VOID;
    DWORD thread = GetCurrentThreadId();
    auto found = mailboxes.find(thread);
    std::vector<jsval> ids;
    if (found != mailboxes.end()) {
        std::shared_ptr<Mailbox> box = found->second;
        box->watched = false;
        std::vector<uint32_t> ended;
        EnterCriticalSection(&box->lock);
        ended.swap(box->ended);
        LeaveCriticalSection(&box->lock);
        for (uint32_t id : ended) {
            if (!jobs.count(id)) continue;  // a job whose start failed
            ids.push_back(INT_TO_JSVAL(static_cast<int32_t>(id)));
            box->pending--;
        }
        if (box->pending > 0) {
            if (!kx4WatchEvent(api, cx, box->event, 0, dispatch)) return JS_FALSE;
            box->watched = true;
        } else {
            mailboxes.erase(found);
        }
    }
    JSObject *array = api->newArray(cx, static_cast<intN>(ids.size()), ids.empty() ? nullptr : ids.data());
    if (!array) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(array);
    return JS_TRUE;
}

JSBool httpFinish(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    uint32_t id = argc > 0 && JSVAL_IS_INT(argv[0]) ? static_cast<uint32_t>(JSVAL_TO_INT(argv[0])) : 0;
    auto found = jobs.find(id);
    if (found == jobs.end()) {
        api->reportError(cx, "http.request: no such request");
        return JS_FALSE;
    }
    std::shared_ptr<Job> job = found->second;
    jobs.erase(found);
    return makeResponse(cx, *job, rval);
}

JSBool httpRequestSync(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    Job job;
    if (!readRequest(cx, argc, argv, &job.request)) return JS_FALSE;
    {
        Kx4HeapReleased released(api, cx);
        runGuarded(job);
    }
    return makeResponse(cx, job, rval);
}

const JSFunctionSpec kClientNatives[] = {
    JS_FS("start", httpStart, 4),
    JS_FS("takeDone", httpTakeDone, 1),
    JS_FS("finish", httpFinish, 1),
    JS_FS("requestSync", httpRequestSync, 3),
    JS_FS_END,
};

}  // namespace

bool defineHttpClient(JSContext *cx) {
    JSObject *natives = api->newObject(cx, nullptr);
    JSObject *global = api->getGlobalObject(cx);
    if (!natives || !global) return false;
    // The table of the promises waiting for their jobs, one for the
    // process: loading the module again (another thread may) must not
    // lose the promises of requests under way.
    jsval settle = api->getPropertyValue(cx, global, kKeptSettle);
    if (!kx4IsObject(settle)) {
        JSObject *table = api->newObject(cx, nullptr);
        if (!table || !kx4KeepValue(api, cx, kKeptSettle, OBJECT_TO_JSVAL(table))) return false;
        settle = OBJECT_TO_JSVAL(table);
    }
    if (!api->defineProperty(cx, natives, "settle", settle, nullptr, nullptr, 0) ||
        !api->defineFunctions(cx, natives, kClientNatives) ||
        !api->defineProperty(cx, global, "kx4HttpClientNatives", OBJECT_TO_JSVAL(natives), nullptr, nullptr, 0))
        return false;
    jsval ignored;
    return api->evaluateScript(cx, "kx4net", kx4::httpClientScript(), &ignored);
}

}  // namespace kx4net

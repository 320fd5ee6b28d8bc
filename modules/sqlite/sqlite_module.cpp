/* kx4db.dll: the SQLite class, one object per open database file.
 *
 *   var db = new SQLite('inventory.db');          // created when missing
 *   db.query('create table t(a, b)');              // []
 *   db.query('insert into t values(?, ?)', [1, 'x']);
 *   var rows = db.query('select * from t');        // [{a: '1', b: 'x'}]
 *   db.close();
 *
 * Rows are plain objects with one read-only, enumerable property per
 * column: the column's text as SQLite gives it (UTF-8 bytes, one character
 * per byte), or undefined for NULL. SQLite runs with the heap released; rows
 * are collected in a buffer of the module and built a batch at a time, with
 * the heap taken back only for that. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <sqlite3.h>

#include "kx4.h"

namespace {

HostApi *api;  // the host's table, kept for the life of the process

const Kx4Class databaseClass = {"SQLite"};

const char *const kNotInitialized = "SQL error: database object not initialized";

// SQLite's limit on the parameters of one statement (its default
// SQLITE_MAX_VARIABLE_NUMBER).
const uint32_t kMaxParams = 32766;

// Another connection holding the file's lock makes a statement retry for
// this long before it fails with "database is locked": two script threads
// writing one file then take turns instead of failing.
const DWORD kBusyTimeoutMs = 5000;

// Connections of this process waiting for a lock. A writer in a loop takes
// the lock again within microseconds of its commit, so a waiter that only
// looks now and then may never find it free: a statement that ends while
// someone waits pauses a moment, and the waiters look every millisecond.
volatile LONG busyWaiters;

struct BusyWait {
    ULONGLONG deadline;
    volatile LONG waiting;  // counted in busyWaiters
};

// SQLite's busy handler: whether to try again (nonzero) or give up.
int busyRetry(void *data, int attempt) {
    BusyWait *wait = static_cast<BusyWait *>(data);
    if (attempt == 0) {
        wait->deadline = GetTickCount64() + kBusyTimeoutMs;
        if (InterlockedExchange(&wait->waiting, 1) == 0) InterlockedIncrement(&busyWaiters);
    }
    if (GetTickCount64() >= wait->deadline) return 0;
    Sleep(1);
    return 1;
}

// After a statement: the wait it made (if any) is over, and a waiting
// connection gets its chance before this thread takes the lock again.
void endBusyWait(BusyWait *wait) {
    if (InterlockedExchange(&wait->waiting, 0) == 1) InterlockedDecrement(&busyWaiters);
    if (InterlockedCompareExchange(&busyWaiters, 0, 0) > 0) Sleep(2);
}

// Statements of query(sql, params) are kept prepared for the next call
// with the same text: a loop of inserts then prepares once. Most recent
// first; a statement in use is out of the list.
const int kCachedStatements = 8;

// The private data of an SQLite object. From the process heap, so that the
// finalizer frees it without the engine. Queries use the connection with
// the heap released under the rules of Kx4InUse (kx4.h): close waits for
// them. Fields change only while the heap is held, which guards them.
struct DatabaseRecord {
    const Kx4Class *kx4Class;  // &databaseClass
    sqlite3 *db;               // null after a failed open or close
    BusyWait *busy;            // the busy handler's state, freed with the connection
    sqlite3_stmt *cache[kCachedStatements];  // reset, bindings cleared
    Kx4InUse inUse;
};

void closeConnection(sqlite3 *db, BusyWait *busy, sqlite3_stmt *const *cache) {
    for (int i = 0; i < kCachedStatements; i++) sqlite3_finalize(cache[i]);
    if (db) sqlite3_close_v2(db);
    HeapFree(GetProcessHeap(), 0, busy);
}

void destroyRecord(void *p) {
    DatabaseRecord *rec = static_cast<DatabaseRecord *>(p);
    closeConnection(rec->db, rec->busy, rec->cache);
    HeapFree(GetProcessHeap(), 0, rec);
}

// The cached statement of exactly this text, taken out of the list; null
// when there is none. With the heap held (it guards the list).
sqlite3_stmt *takeStatement(DatabaseRecord *rec, const char *sql) {
    for (int i = 0; i < kCachedStatements && rec->cache[i]; i++) {
        sqlite3_stmt *stmt = rec->cache[i];
        if (strcmp(sqlite3_sql(stmt), sql) != 0) continue;
        for (int j = i; j + 1 < kCachedStatements; j++) rec->cache[j] = rec->cache[j + 1];
        rec->cache[kCachedStatements - 1] = nullptr;
        return stmt;
    }
    return nullptr;
}

// Puts a reset statement first in the list; the least recently used one
// falls out. A connection closed meanwhile keeps nothing.
void keepStatement(DatabaseRecord *rec, sqlite3 *db, sqlite3_stmt *stmt) {
    if (!stmt) return;
    if (rec->db != db) {
        sqlite3_finalize(stmt);
        return;
    }
    sqlite3_finalize(rec->cache[kCachedStatements - 1]);
    for (int j = kCachedStatements - 1; j > 0; j--) rec->cache[j] = rec->cache[j - 1];
    rec->cache[0] = stmt;
}

// ---- Rows -------------------------------------------------------------------

// Taking the heap back costs about what building a small row does, so rows
// are collected with the heap released, their texts copied into a buffer
// of the module, and handed to the host a batch at a time. A batch is at
// most kBatchRows rows of one statement, or ends sooner once its texts
// pass kBatchBytes.
const uint32_t kBatchRows = 256;
const size_t kBatchBytes = 1 << 20;
const size_t kNullText = ~static_cast<size_t>(0);

struct RowSink {
    JSContext *cx;
    JSObject *rows;     // the result array, held by the native's call
    intN depth;         // the request's depth while suspended
    uint32_t count;     // rows defined on the array
    bool failed;        // a batch failed to build: its error is pending
    // The batch: the statement's column names, and per cell the offset of
    // its text in `bytes` (kNullText for NULL) and its length.
    uint32_t columns, batched;
    uint32_t room;       // columns the arrays below have room for
    const char **names;
    size_t *offsets;
    uint32_t *lengths;
    const char **texts;  // filled for the host from the offsets
    char *bytes;
    size_t used, capacity;
};

void freeSink(RowSink *sink) {
    free(sink->names);
    free(sink->offsets);
    free(sink->lengths);
    free(sink->texts);
    free(sink->bytes);
}

// Room for a batch of the statement's columns, and their names (valid as
// long as the statement). False when memory is short.
bool beginStatement(RowSink *sink, sqlite3_stmt *stmt) {
    uint32_t columns = static_cast<uint32_t>(sqlite3_column_count(stmt));
    if (columns > sink->room) {
        size_t cells = static_cast<size_t>(columns) * kBatchRows;
        freeSink(sink);
        sink->bytes = nullptr;
        sink->used = sink->capacity = 0;
        sink->room = columns;
        sink->names = static_cast<const char **>(malloc(columns * sizeof(char *)));
        sink->offsets = static_cast<size_t *>(malloc(cells * sizeof(size_t)));
        sink->lengths = static_cast<uint32_t *>(malloc(cells * sizeof(uint32_t)));
        sink->texts = static_cast<const char **>(malloc(cells * sizeof(char *)));
        if (!sink->names || !sink->offsets || !sink->lengths || !sink->texts) {
            freeSink(sink);
            sink->names = nullptr, sink->offsets = nullptr, sink->lengths = nullptr, sink->texts = nullptr;
            sink->room = 0;
            return false;
        }
    }
    sink->columns = columns;
    for (uint32_t c = 0; c < columns; c++) {
        sink->names[c] = sqlite3_column_name(stmt, static_cast<int>(c));
        if (!sink->names[c]) return false;
    }
    return true;
}

// Builds the batch on the result array, with the heap taken for just that
// long. False when it failed (the heap's limit): the rows before the
// failing one are defined, and its error is pending.
bool flushRows(RowSink *sink) {
    if (sink->batched == 0) return true;
    size_t cells = static_cast<size_t>(sink->batched) * sink->columns;
    for (size_t i = 0; i < cells; i++)
        sink->texts[i] = sink->offsets[i] == kNullText ? nullptr : sink->bytes + sink->offsets[i];
    api->resumeRequest(sink->cx, sink->depth);
    Kx4TextRows table = {sink->rows, sink->count, sink->batched, sink->columns, sink->names, sink->texts,
                         sink->lengths, 0};
    uint32_t made = kx4DefineTextRows(api, sink->cx, &table);
    sink->depth = api->suspendRequest(sink->cx);
    sink->count += made;
    sink->failed = made < sink->batched;
    sink->batched = 0;
    sink->used = 0;
    return !sink->failed;
}

// Copies the statement's current row into the batch, and builds the batch
// when it is full. The code SQLite stops with when that fails, else
// SQLITE_OK.
int addRow(RowSink *sink, sqlite3_stmt *stmt) {
    size_t *offsets = sink->offsets + static_cast<size_t>(sink->batched) * sink->columns;
    uint32_t *lengths = sink->lengths + static_cast<size_t>(sink->batched) * sink->columns;
    for (uint32_t c = 0; c < sink->columns; c++) {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, static_cast<int>(c)));
        if (!text) {
            if (sqlite3_column_type(stmt, static_cast<int>(c)) != SQLITE_NULL) return SQLITE_NOMEM;
            offsets[c] = kNullText;
            lengths[c] = 0;
            continue;
        }
        // Up to the first zero byte, as C text.
        size_t length = strlen(text);
        if (length > UINT32_MAX) return SQLITE_TOOBIG;
        if (sink->used + length > sink->capacity) {
            size_t capacity = sink->capacity ? sink->capacity : 4096;
            while (capacity < sink->used + length) capacity *= 2;
            char *bytes = static_cast<char *>(realloc(sink->bytes, capacity));
            if (!bytes) return SQLITE_NOMEM;
            sink->bytes = bytes;
            sink->capacity = capacity;
        }
        memcpy(sink->bytes + sink->used, text, length);
        offsets[c] = sink->used;
        lengths[c] = static_cast<uint32_t>(length);
        sink->used += length;
    }
    sink->batched++;
    if (sink->batched == kBatchRows || sink->used >= kBatchBytes) return flushRows(sink) ? SQLITE_OK : SQLITE_ABORT;
    return SQLITE_OK;
}

// Steps a prepared statement to its end, its rows into the sink. Gives
// SQLITE_DONE, SQLite's failure, SQLITE_NOMEM, or SQLITE_ABORT when a batch
// failed to build (the sink says so).
int stepRows(RowSink *sink, sqlite3_stmt *stmt) {
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) return rc;
    if (!beginStatement(sink, stmt)) return SQLITE_NOMEM;
    do {
        int added = addRow(sink, stmt);
        if (added != SQLITE_OK) return added;
    } while ((rc = sqlite3_step(stmt)) == SQLITE_ROW);
    // The rest of the statement's rows, while its names are valid.
    if (!flushRows(sink)) return SQLITE_ABORT;
    return rc;
}

// ---- Bound parameters -------------------------------------------------------

enum ParamKind { PARAM_NULL, PARAM_INTEGER, PARAM_REAL, PARAM_TEXT, PARAM_BLOB };

struct Param {
    ParamKind kind;
    sqlite3_int64 integer;
    double real;
    const char *text;  // held by the native's call; stays put with the heap released
    size_t length;
};

// Whole numbers within 2^53 bind as integers, so 1 is stored and read back
// as "1", not "1.0"; -0 and others bind as reals.
void numberParam(Param *p, double d) {
    const double limit = 9007199254740992.0;
    if (d == d && d >= -limit && d <= limit && d == static_cast<double>(static_cast<sqlite3_int64>(d)) &&
        !(d == 0 && signbit(d))) {
        p->kind = PARAM_INTEGER;
        p->integer = static_cast<sqlite3_int64>(d);
    } else {
        p->kind = PARAM_REAL;
        p->real = d;
    }
}

// Converts the array's elements: numbers as numbers, null and undefined as
// NULL, booleans as 1 and 0, buffers (ArrayBuffer, typed arrays, DataView)
// as blobs of their bytes, strings (and anything else, through String(v))
// as text of their bytes; an object whose text is its name
// ("[object Object]") is refused. Gives a malloc'd block (null for an empty array) or
// nothing with an error pending.
Param *readParams(JSContext *cx, JSObject *array, uint32_t count) {
    if (count == 0) return nullptr;
    Param *params = static_cast<Param *>(calloc(count, sizeof(Param)));
    if (!params) {
        api->reportError(cx, "SQLite.query: out of memory");
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) {
        jsval v = JSVAL_VOID;
        // A getter that throws makes getElement fail with its error pending.
        if (!api->getElement(cx, array, static_cast<int32_t>(i), &v)) {
            if (kx4ErrorPending(api, cx)) break;
            v = JSVAL_VOID;
        }
        Param *p = &params[i];
        if (v == JSVAL_VOID || v == JSVAL_NULL) {
            p->kind = PARAM_NULL;
        } else if (JSVAL_IS_INT(v)) {
            p->kind = PARAM_INTEGER;
            p->integer = JSVAL_TO_INT(v);
        } else if (JSVAL_IS_DOUBLE(v)) {
            numberParam(p, JSVAL_TO_DOUBLE(v));
        } else if (JSVAL_IS_BOOLEAN(v)) {
            p->kind = PARAM_INTEGER;
            p->integer = JSVAL_TO_BOOLEAN(v) ? 1 : 0;
        } else if ((p->text = kx4BufferBytes(api, cx, v, &p->length)) != nullptr) {
            // An ArrayBuffer, a typed array or a DataView: a blob of its bytes.
            p->kind = PARAM_BLOB;
        } else {
            p->kind = PARAM_TEXT;
            p->text = kx4ValueBytesFor(api, cx, v, &p->length, "SQLite.query");
            // Only an object's conversion runs script that may throw; the
            // first exception stops the conversions.
            if (!JSVAL_IS_STRING(v) && kx4ErrorPending(api, cx)) break;
        }
    }
    return params;
}

// The outcome of a query, made with the heap
// released; the texts are SQLite's or our own, copied for the report.
struct Outcome {
    int code;          // SQLITE_OK, or the failure
    char message[512]; // the failure's text
};

bool onlySpaceOrComments(sqlite3 *db, const char *tail) {
    while (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n' || *tail == ';') tail++;
    if (!*tail) return true;
    // Comments alone prepare to no statement.
    sqlite3_stmt *next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    bool empty = rc == SQLITE_OK && next == nullptr;
    sqlite3_finalize(next);
    return empty;
}

void fail(Outcome *out, int code, const char *message) {
    out->code = code;
    snprintf(out->message, sizeof out->message, "%s", message);
}

// A statement that did not reach SQLITE_DONE: SQLite's failure, or the
// sink's (no memory for a batch, or a batch that failed to build).
void stepFailed(Outcome *out, sqlite3 *db, int rc) {
    if (rc == SQLITE_ABORT)
        fail(out, rc, "query aborted");
    else if (rc == SQLITE_NOMEM || rc == SQLITE_TOOBIG)
        fail(out, rc, sqlite3_errstr(rc));
    else
        fail(out, rc, sqlite3_errmsg(db));
}

// Runs the statements of the text in order, as sqlite3_exec does, their
// rows into the sink; stops at the first failure. Runs with the heap
// released.
void runText(sqlite3 *db, const char *sql, RowSink *sink, Outcome *out) {
    out->code = SQLITE_OK;
    out->message[0] = 0;
    const char *rest = sql;
    while (*rest) {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(db, rest, -1, &stmt, &rest);
        if (rc != SQLITE_OK) {
            fail(out, rc, sqlite3_errmsg(db));
            return;
        }
        if (!stmt) continue;  // only a comment or a `;` was left
        rc = stepRows(sink, stmt);
        // A failed step leaves its error for the finalize to report.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            stepFailed(out, db, rc);
            return;
        }
    }
}

// Prepares one statement (unless *kept holds it already, from the cache),
// binds the parameters and steps through its rows into the sink. Runs
// with the heap released.
// Leaves in *kept a statement worth keeping for the same text, reset.
void runBound(sqlite3 *db, const char *sql, const Param *params, uint32_t count, RowSink *sink, Outcome *out,
              sqlite3_stmt **kept) {
    out->code = SQLITE_OK;
    out->message[0] = 0;
    sqlite3_stmt *stmt = *kept;
    *kept = nullptr;
    const char *tail = nullptr;
    int rc = SQLITE_OK;
    if (!stmt) rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
    if (rc != SQLITE_OK) {
        fail(out, rc, sqlite3_errmsg(db));
        return;
    }
    // One statement only: the rest would otherwise run without parameters
    // or be dropped unseen.
    if (tail && !onlySpaceOrComments(db, tail)) {
        sqlite3_finalize(stmt);
        fail(out, SQLITE_MISUSE, "only one statement may run with parameters");
        return;
    }
    int expected = stmt ? sqlite3_bind_parameter_count(stmt) : 0;
    if (static_cast<uint32_t>(expected) != count) {
        sqlite3_finalize(stmt);
        char text[128];
        snprintf(text, sizeof text, "%u parameters given, the statement takes %d", count, expected);
        fail(out, SQLITE_RANGE, text);
        return;
    }
    if (!stmt) return;  // nothing but comments
    for (uint32_t i = 0; i < count && rc == SQLITE_OK; i++) {
        const Param &p = params[i];
        int index = static_cast<int>(i) + 1;
        switch (p.kind) {
        case PARAM_NULL: rc = sqlite3_bind_null(stmt, index); break;
        case PARAM_INTEGER: rc = sqlite3_bind_int64(stmt, index, p.integer); break;
        case PARAM_REAL: rc = sqlite3_bind_double(stmt, index, p.real); break;
        case PARAM_TEXT: rc = sqlite3_bind_text64(stmt, index, p.text, p.length, SQLITE_STATIC, SQLITE_UTF8); break;
        case PARAM_BLOB: rc = sqlite3_bind_blob64(stmt, index, p.text, p.length, SQLITE_STATIC); break;
        }
    }
    if (rc != SQLITE_OK) {
        fail(out, rc, sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return;
    }
    rc = stepRows(sink, stmt);
    if (rc != SQLITE_DONE) stepFailed(out, db, rc);
    // Kept only when it is the whole text, so that the same text finds it.
    if (rc == SQLITE_DONE && sqlite3_reset(stmt) == SQLITE_OK && strcmp(sqlite3_sql(stmt), sql) == 0) {
        sqlite3_clear_bindings(stmt);
        *kept = stmt;
    } else {
        sqlite3_finalize(stmt);
    }
}

// ---- Methods ----------------------------------------------------------------

JSBool databaseQuery(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "SQLite.query(<sql>)")) return JS_FALSE;
    const char *sql = api->valueToString(cx, argv[0]);
    bool bound = kx4HasArg(argc, argv, 1);
    uint32_t paramCount = 0;
    Param *params = nullptr;
    if (bound) {
        if (!kx4IsObject(argv[1]) || !api->getArrayLength(cx, JSVAL_TO_OBJECT(argv[1]), &paramCount)) {
            if (kx4ErrorPending(api, cx)) return JS_FALSE;
            api->reportError(cx, "SQLite.query: params must be an array");
            return JS_FALSE;
        }
        // More than a statement can take: refused before anything is read.
        if (paramCount > kMaxParams) {
            api->reportError(cx, "SQL error: %u parameters given, a statement takes at most %u\nSQL query: %s",
                             paramCount, kMaxParams, sql);
            return JS_FALSE;
        }
        params = readParams(cx, JSVAL_TO_OBJECT(argv[1]), paramCount);
        if (paramCount && !params) return JS_FALSE;
    }
    if (kx4ErrorPending(api, cx)) {
        free(params);
        return JS_FALSE;
    }
    DatabaseRecord *rec = static_cast<DatabaseRecord *>(kx4CheckPrivate(api, cx, obj, &databaseClass, kNotInitialized));
    if (!rec) {
        free(params);
        return JS_FALSE;
    }
    // A close begun before this query (on another thread) finishes first.
    Kx4Pin pin(&rec->inUse);
    if (!kx4AwaitTurn(api, cx, &rec->inUse, false) || !rec->db) {
        free(params);
        api->reportError(cx, "%s", kNotInitialized);
        return JS_FALSE;
    }
    JSObject *rows = api->newArray(cx, 0, nullptr);
    if (!rows) {
        free(params);
        return JS_FALSE;
    }
    *rval = OBJECT_TO_JSVAL(rows);

    RowSink sink = {};
    sink.cx = cx;
    sink.rows = rows;
    Outcome out;
    {
        Kx4Use use(&rec->inUse);  // a close waits for this query
        sqlite3 *db = rec->db;
        BusyWait *busy = rec->busy;
        sqlite3_stmt *stmt = bound ? takeStatement(rec, sql) : nullptr;
        sink.depth = api->suspendRequest(cx);
        if (bound) {
            runBound(db, sql, params, paramCount, &sink, &out, &stmt);
        } else {
            runText(db, sql, &sink, &out);
        }
        endBusyWait(busy);
        api->resumeRequest(cx, sink.depth);
        keepStatement(rec, db, stmt);
    }
    free(params);
    freeSink(&sink);
    if (sink.failed) {
        // Building rows fails only for want of script memory: a result too
        // large for the heap. SQLite stopped there. The array is not
        // returned: its rows go at once, so that the error (and whatever
        // the script does next) has room.
        api->defineProperty(cx, rows, "length", INT_TO_JSVAL(0), nullptr, nullptr, JSPROP_PERMANENT);
        api->reportError(cx, "SQLite.query: out of script memory after %d rows", static_cast<int>(sink.count));
        return JS_FALSE;
    }
    if (out.code != SQLITE_OK) {
        const char *message = out.message[0] ? out.message : sqlite3_errstr(out.code);
        api->reportError(cx, "SQL error: %s\nSQL query: %s", message, sql);
        return JS_FALSE;
    }
    return JS_TRUE;
}

// Closing waits for queries that other script threads run on this object.
JSBool databaseClose(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *) {
    DatabaseRecord *rec = static_cast<DatabaseRecord *>(kx4GetClassPrivate(api, cx, obj, &databaseClass));
    if (!rec || !rec->db) return JS_TRUE;
    Kx4Change change(api, cx, &rec->inUse);
    sqlite3 *db = rec->db;
    if (!db) return JS_TRUE;  // another thread closed it meanwhile
    BusyWait *busy = rec->busy;
    sqlite3_stmt *cache[kCachedStatements];
    memcpy(cache, rec->cache, sizeof cache);
    memset(rec->cache, 0, sizeof rec->cache);
    rec->db = nullptr;
    rec->busy = nullptr;
    Kx4Use use(&rec->inUse);  // a query meanwhile waits for the close
    Kx4HeapReleased released(api, cx);
    closeConnection(db, busy, cache);
    return JS_TRUE;
}

// ---- Class ------------------------------------------------------------------

// A failed open reports "Can't open database: ..." and still makes the
// object, without a connection; the host throws the reported error to the
// caller.
JSBool databaseConstruct(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *) {
    if (!kx4RequireArgs(api, cx, argc, 1, "SQLite(<file>)")) return JS_FALSE;
    const jschar *file = api->valueToUCString(cx, argv[0]);
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    DatabaseRecord *rec = static_cast<DatabaseRecord *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DatabaseRecord)));
    if (!rec) {
        api->reportError(cx, "SQLite: out of memory");
        return JS_FALSE;
    }
    rec->kx4Class = &databaseClass;
    kx4InUseInit(&rec->inUse, destroyRecord, rec);
    BusyWait *busy = static_cast<BusyWait *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(BusyWait)));
    if (!busy) {
        HeapFree(GetProcessHeap(), 0, rec);
        api->reportError(cx, "SQLite: out of memory");
        return JS_FALSE;
    }
    sqlite3 *db = nullptr;
    char failure[512] = "";
    {
        Kx4HeapReleased released(api, cx);
        int rc = sqlite3_open16(file, &db);
        if (rc == SQLITE_OK) {
            sqlite3_busy_handler(db, busyRetry, busy);
            // sqlite3_open16 would make a new file a UTF-16 database, through
            // which a byte string that is not valid UTF-8 (Latin-1 text from
            // a device) comes back altered. An existing file keeps its own
            // encoding.
            sqlite3_exec(db, "PRAGMA encoding = 'UTF-8'", nullptr, nullptr, nullptr);
        } else {
            snprintf(failure, sizeof failure, "%s", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            db = nullptr;
        }
    }
    if (!db) {
        HeapFree(GetProcessHeap(), 0, busy);
        busy = nullptr;
    }
    rec->db = db;
    rec->busy = busy;
    if (!api->setPrivate(cx, obj, rec)) {
        destroyRecord(rec);
        return JS_FALSE;
    }
    if (!db) api->reportError(cx, "Can't open database: %s", failure);
    return JS_TRUE;
}

// A connection the script forgot to close is closed when its object is
// collected. The prototype is finalized too, without a record.
void databaseFinalize(JSContext *cx, JSObject *obj) {
    DatabaseRecord *rec = static_cast<DatabaseRecord *>(kx4TakeClassPrivate(api, cx, obj, &databaseClass));
    if (rec) kx4ReleaseRecord(&rec->inUse);
}

const JSFunctionSpec databaseMethods[] = {
    JS_FS("query", databaseQuery, 1),
    JS_FS("close", databaseClose, 0),
    JS_FS_END,
};

}  // namespace

KX4_MODULE_INIT {
    api = hostApi;
    api->defineClass(cx, "SQLite", databaseConstruct, 0, nullptr, databaseMethods, nullptr, nullptr,
                     databaseFinalize);
}

/* initAFS and extract: the package appended to an executable, read through a
 * File object's stream. The format logic (and every bound check) is in
 * package_format.cpp; this file is the glue to the engine. A damaged
 * package gives a clear error, never a read outside a buffer. */
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "file_object.h"
#include "package_directory.h"
#include "package_entry.h"
#include "package_format.h"

namespace kx4 {

static HostApi *const &api = fileApi;

namespace {

class StreamSource : public ByteSource {
public:
    explicit StreamSource(FILE *stream) : stream_(stream) {}
    int64_t size() override {
        if (_fseeki64(stream_, 0, SEEK_END) != 0) return -1;
        return _ftelli64(stream_);
    }
    size_t readAt(int64_t offset, void *buffer, size_t count) override {
        if (_fseeki64(stream_, offset, SEEK_SET) != 0) return 0;
        return fread(buffer, 1, count, stream_);
    }

private:
    FILE *stream_;
};

// The directory becomes script objects: it may be large, but it must fit
// the script heap anyway.
const size_t kMaxDirectory = kMaxScriptBytes;
// An entry becomes one script string, which must fit the heap too.
const int64_t kMaxEntry = static_cast<int64_t>(kMaxScriptBytes);

// Rewinds the stream and publishes pos = 0, whatever initAFS found. False
// when script that ran meanwhile (the directory, an entry's getter) closed
// or re-opened the File: that is not the stream the package came from.
bool rewind(JSContext *cx, JSObject *obj, FileRecord *record, uint32_t generation) {
    if (!streamReady(cx, record) || record->generation != generation) return false;
    {
        Kx4Use use(&record->inUse);
        FILE *stream = record->stream;
        Kx4HeapReleased released(api, cx);
        _fseeki64(stream, 0, SEEK_SET);
    }
    record->pos = 0;
    kx4DefineResultNumber(api, cx, obj, "pos", 0);
    return true;
}

JSBool damaged(JSContext *cx, JSObject *obj, FileRecord *record, uint32_t generation, const char *what) {
    rewind(cx, obj, record, generation);
    api->reportError(cx, "AFS: damaged package: %s", what);
    return JS_FALSE;
}

// An entry's attributes as an object literal would give them: enumerable,
// writable properties.
bool defineAttributes(JSContext *cx, JSObject *entry, const DirectoryAttrs &attributes) {
    for (const auto &a : attributes) {
        const DirectoryValue &v = a.second;
        jsval word = v.kind == DirectoryValue::Text ? api->newStringN(cx, v.text.data(), v.text.size())
                     : v.isNumber()                 ? api->newNumber(cx, v.asDouble())
                                                    : BOOLEAN_TO_JSVAL(v.flag);
        if (kx4ErrorPending(api, cx) || !api->defineProperty(cx, entry, a.first.c_str(), word, 0, 0, JSPROP_ENUMERATE))
            return false;
    }
    return true;
}

}  // namespace

JSBool fileInitAFS(JSContext *cx, JSObject *obj, uintN, jsval *, jsval *rval) {
    FileRecord *record = fileRecordOf(cx, obj, "File.initAFS: not a File object");
    if (!record) return JS_FALSE;
    *rval = JSVAL_FALSE;
    if (!record->stream) return JS_TRUE;
    // The record stays valid to the end; the stream only while it is the
    // one of this generation (the directory and the entries run script).
    Kx4Pin pin(&record->inUse);
    if (!streamReady(cx, record)) return JS_TRUE;
    const uint32_t generation = record->generation;
    PackageTrailer trailer;
    PackageDirectory directory;
    std::string reason;
    TrailerStatus found;
    DirectoryStatus status = DirectoryStatus::ok;
    {
        Kx4Use use(&record->inUse);
        StreamSource source(record->stream);
        Kx4HeapReleased released(api, cx);
        found = findPackageTrailer(source, &trailer, &reason);
        if (found == TrailerStatus::found)
            status = readPackageDirectory(source, trailer, kMaxDirectory, &directory, &reason);
    }
    if (found == TrailerStatus::none) {
        rewind(cx, obj, record, generation);
        return JS_TRUE;
    }
    if (found == TrailerStatus::refused) {
        // No afs at all: nothing of a package the signature does not vouch
        // for may reach script.
        rewind(cx, obj, record, generation);
        api->reportError(cx, "AFS: %s", reason.c_str());
        return JS_FALSE;
    }
    JSObject *afs = api->newObject(cx, nullptr);
    if (!afs || !kx4DefineResult(api, cx, obj, "afs", OBJECT_TO_JSVAL(afs))) return JS_FALSE;
    kx4DefineResultNumber(api, cx, afs, "size", trailer.length);
    kx4DefineResultNumber(api, cx, afs, "pos", static_cast<double>(trailer.start));
    if (status == DirectoryStatus::noMemory) {
        rewind(cx, obj, record, generation);
        api->reportError(cx, "AFS: cannot allocate memory");
        return JS_FALSE;
    }
    if (status != DirectoryStatus::ok) return damaged(cx, obj, record, generation, reason.c_str());

    // The directory is data: parsed (never evaluated, so a package runs no
    // code by being read) and made into objects here.
    std::vector<std::pair<std::string, DirectoryAttrs>> entries;
    std::string problem;
    try {
        entries = parseDirectory(directory.text);
    } catch (const PackageError &e) {
        problem = std::string("directory text: ") + e.what();
    } catch (const std::bad_alloc &) {
        problem = "directory text: out of memory";
    }
    if (!problem.empty()) return damaged(cx, obj, record, generation, problem.c_str());
    JSObject *fsd = api->newObject(cx, nullptr);
    if (!fsd) {
        rewind(cx, obj, record, generation);
        return JS_FALSE;
    }
    // Entry streams follow the directory back to back, in listing order.
    int64_t pos = directory.entriesStart;
    for (const auto &e : entries) {
        int64_t csize;
        if (!wholeEntryField(e.second, "csize", &csize) || !entryFitsPackage(trailer, directory, pos, csize))
            return damaged(cx, obj, record, generation, "an entry's stream lies outside the package");
        JSObject *entry = api->newObject(cx, nullptr);
        if (!entry || !defineAttributes(cx, entry, e.second) ||
            !kx4DefineResultNumber(api, cx, entry, "pos", static_cast<double>(pos)) ||
            !api->defineProperty(cx, fsd, e.first.c_str(), OBJECT_TO_JSVAL(entry), 0, 0, JSPROP_ENUMERATE)) {
            rewind(cx, obj, record, generation);
            return JS_FALSE;
        }
        pos += csize;
    }
    kx4DefineResult(api, cx, afs, "fsd", OBJECT_TO_JSVAL(fsd));
    if (!rewind(cx, obj, record, generation)) {
        api->reportError(cx, "File.initAFS: the File was closed or re-opened while its package was read");
        return JS_FALSE;
    }
    *rval = JSVAL_TRUE;
    return JS_TRUE;
}

JSBool fileExtract(JSContext *cx, JSObject *obj, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "File.extract(<fileName>)")) return JS_FALSE;
    // Everything that can run script comes first: the name's toString and
    // any getter on afs, fsd or the entry (each field read once).
    const char *name = api->valueToString(cx, argv[0]);
    jsval afs = api->getPropertyValue(cx, obj, "afs");
    jsval fsd = kx4IsObject(afs) ? api->getPropertyValue(cx, JSVAL_TO_OBJECT(afs), "fsd") : JSVAL_VOID;
    jsval found = kx4IsObject(fsd) && name ? api->getPropertyValue(cx, JSVAL_TO_OBJECT(fsd), name) : JSVAL_VOID;
    double size = 0, posField = -1, csizeField = -1;
    if (kx4IsObject(found)) {
        JSObject *entry = JSVAL_TO_OBJECT(found);
        size = api->getPropertyNumber(cx, entry, "size", 0);
        posField = api->getPropertyNumber(cx, entry, "pos", -1);
        csizeField = api->getPropertyNumber(cx, entry, "csize", -1);
    }
    if (kx4ErrorPending(api, cx) || !name) return JS_FALSE;
    FileRecord *record = fileRecordOf(cx, obj, "File.extract: not a File object");
    if (!record) return JS_FALSE;
    if (!record->stream) return JS_TRUE;
    if (!kx4IsObject(fsd)) {
        api->reportError(cx, "File.extract: no package has been read");
        return JS_FALSE;
    }
    if (!kx4IsObject(found)) {
        api->reportError(cx, "File.extract: no entry '%s' in the package", name);
        return JS_FALSE;
    }
    if (!(size >= 1)) return JS_TRUE;  // an empty entry extracts as undefined
    int64_t pos, csize, length;
    if (!wholeEntryNumber(posField, &pos) || !wholeEntryNumber(csizeField, &csize) || !wholeEntryNumber(size, &length) ||
        length > kMaxEntry || csize > kMaxEntry + kMaxEntry / 8) {
        // (The fields are ordinary properties a script can change after
        // initAFS: bound them again before allocating.)
        api->reportError(cx, "File.extract: damaged entry '%s'", name);
        return JS_FALSE;
    }
    // The entry inflates into the block that becomes its string, with room
    // to widen it there (of which only what the text needs is touched).
    char *content = stringBlockAlloc(2 * static_cast<size_t>(length));
    if (!content) {
        api->reportError(cx, "AFS: cannot allocate memory");
        return JS_FALSE;
    }
    Kx4Pin pin(&record->inUse);
    if (!streamReady(cx, record)) {
        stringBlockFree(content);
        return JS_TRUE;  // closed by another thread meanwhile
    }
    bool ok;
    {
        Kx4Use use(&record->inUse);
        StreamSource source(record->stream);
        Kx4HeapReleased released(api, cx);
        ok = inflateEntry(source, pos, static_cast<size_t>(csize), reinterpret_cast<uint8_t *>(content),
                          static_cast<size_t>(length));
    }
    if (!ok) {
        stringBlockFree(content);
        api->reportError(cx, "File.extract: damaged entry '%s'", name);
        return JS_FALSE;
    }
    *rval = newStringFromBlock(cx, content, static_cast<size_t>(length));
    return *rval != JSVAL_VOID;
}

}  // namespace kx4

/* The File class: a stdio stream on a disk file with byte-exact reading and
 * writing, the package reader, zlib compression of strings and the
 * file-system functions. */
#ifndef KX4_FILE_OBJECT_H
#define KX4_FILE_OBJECT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kx4.h"

namespace kx4 {

extern const Kx4Class fileClass;

// The private data of every File object. Natives use the stream with the
// heap released under the rules of Kx4InUse (kx4.h): opens and closes are
// Kx4Changes, reads, writes and seeks Kx4Uses.
struct FileRecord {
    const Kx4Class *kx4Class;  // &fileClass
    FILE *stream;              // null while closed
    int32_t pos;               // the stream position last read back after an operation
    int32_t length;            // the file's size when it was opened
    int64_t mtime;             // its modification time then, seconds since 1970
    uint32_t generation;       // counts opens and closes: tells a stream from its successor
    Kx4InUse inUse;
};

// A script string holds at most this many bytes: the heap is 32 MiB.
const size_t kMaxScriptBytes = 32u << 20;

// The File unit's copy of the host table, set by defineFileClass.
extern HostApi *fileApi;

JSBool defineFileClass(JSContext *cx, HostApi *api);

// The record of a File object; reports `message` ("File.read: not a File
// object") and returns null for any other object.
FileRecord *fileRecordOf(JSContext *cx, JSObject *obj, const char *message);

// Before a native uses the stream: waits, with the heap released, for the
// opens and closes begun before it, then tells whether the File is open.
// The caller holds a pin.
bool streamReady(JSContext *cx, FileRecord *record);

// Sets record.pos to a position read back from the stream (-1 marks a
// position out of range) and defines the pos property.
void publishFilePosition(JSContext *cx, JSObject *obj, FileRecord *record, long long pos);
// An argument's bytes: a string's, one per character, low 8 bits; a
// buffer's (ArrayBuffer, typed array, DataView), exactly those it covers;
// any other value's text, except an object's name ("[object Object]"),
// which is reported as "<function>: ... is not bytes" (giving "" and 0).
const char *contentBytes(JSContext *cx, jsval v, size_t *count, const char *function);

// file_stream.cpp
JSBool fileOpen(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileClose(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileRead(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileWrite(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileSeek(JSContext *, JSObject *, uintN, jsval *, jsval *);
// package_reader.cpp
JSBool fileInitAFS(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileExtract(JSContext *, JSObject *, uintN, jsval *, jsval *);
// compression.cpp
JSBool fileCompress(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileUncompress(JSContext *, JSObject *, uintN, jsval *, jsval *);
// filesystem.cpp
JSBool fileStatus(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileRemove(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileSetTime(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileCreateDir(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileChangeDir(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileOpenDir(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileRemoveDir(JSContext *, JSObject *, uintN, jsval *, jsval *);
JSBool fileGetCurrentWorkingDir(JSContext *, JSObject *, uintN, jsval *, jsval *);

}  // namespace kx4

#endif

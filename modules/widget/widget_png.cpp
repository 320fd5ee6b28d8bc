// The PNG reader (libpng, from memory), Widget.loadImage and Widget.loadIcon.
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include "widget.h"

namespace widget {

namespace {

// 32-bit pixels, blue-green-red-alpha, top row first, no row padding.
struct DecodedImage {
    unsigned char *pixels = 0;
    png_bytepp rows = 0;  // row pointers, for interlaced images
    int32_t size = 0, width = 0, height = 0;
    DecodedImage() = default;
    DecodedImage(const DecodedImage &) = delete;
    DecodedImage &operator=(const DecodedImage &) = delete;
    ~DecodedImage() {
        free(pixels);
        free(rows);
    }
};

// The largest images the loaders take, checked on the header before any
// decoding: a small file can declare a huge image (a 64 KiB file declared
// 46340 x 11585 pixels, 2 GiB), and decoding it would take gigabytes for a
// result nobody can use. loadImage's pixels become a string of 4 characters
// a pixel, which the 32 MiB script heap (two bytes for a character above
// 127) can return only up to about 16 MiB; a Windows icon is at most
// 256 x 256.
struct SizeLimit {
    uint32_t width, height;  // each side
    uint64_t pixels;         // width x height
    const char *text;        // the limit, for the message
};
const SizeLimit imageLimit = {0xFFFFFFFFu, 0xFFFFFFFFu, 4u << 20, "at most 4194304 pixels"};
const SizeLimit iconLimit = {256, 256, 256 * 256, "an icon is at most 256 x 256"};

bool withinLimit(uint64_t width, uint64_t height, const SizeLimit &limit) {
    return width <= limit.width && height <= limit.height && width * height <= limit.pixels;
}

struct MemoryReader {
    const unsigned char *data;
    size_t length, position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    MemoryReader *r = (MemoryReader *)png_get_io_ptr(png);
    if (count > r->length - r->position) png_error(png, "read past the end of the data");
    memcpy(out, r->data + r->position, count);
    r->position += count;
}

uint32_t bigEndian32(const unsigned char *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The size the header declares, when the data starts like a PNG with its
// header (IHDR must come first; libpng refuses anything else).
bool headerSize(const unsigned char *data, size_t length, uint32_t *width, uint32_t *height) {
    if (length < 24 || png_sig_cmp(data, 0, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0) return false;
    *width = bigEndian32(data + 16);
    *height = bigEndian32(data + 20);
    return true;
}

// Colours times alpha, (v * a) >> 8 as the images have always been made
// (not a division by 255); opaque pixels keep theirs.
void premultiply(unsigned char *p, unsigned char *end) {
    for (; p < end; p += 4) {
        unsigned a = p[3];
        if (a != 255) {
            p[0] = (unsigned char)((p[0] * a) >> 8);
            p[1] = (unsigned char)((p[1] * a) >> 8);
            p[2] = (unsigned char)((p[2] * a) >> 8);
        }
    }
}

// Every image comes out as 8-bit blue, green, red, alpha, as the
// transforms STRIP_16 | EXPAND | BGR of png_read_png give them plus grey
// made colour and alpha 255 added where the file has none; the rows are
// read straight into the pixel buffer (premultiplied row by row while they
// are at hand, for loadImage). libpng's longjmp recovery must not skip
// destructors: this function holds only plain values across setjmp, and
// everything it allocates is owned by `out` before any libpng call that
// can fail.
bool decodeRows(png_structp png, png_infop info, MemoryReader *reader, DecodedImage *out, bool premultiplied,
                const SizeLimit *limit) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, readFromMemory);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    uint64_t size = (uint64_t)width * 4 * height;
    if (width == 0 || height == 0 || !withinLimit(width, height, *limit)) return false;
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_bgr(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (png_size_t)width * 4) return false;
    out->pixels = (unsigned char *)malloc((size_t)size);
    if (!out->pixels) return false;
    size_t stride = (size_t)width * 4;
    if (passes > 1) {
        out->rows = (png_bytepp)malloc(height * sizeof(png_bytep));
        if (!out->rows) return false;
        for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = out->pixels + y * stride;
        png_read_image(png, out->rows);
        if (premultiplied) premultiply(out->pixels, out->pixels + size);
    } else {
        for (png_uint_32 y = 0; y < height; ++y) {
            unsigned char *row = out->pixels + y * stride;
            png_read_row(png, row, 0);
            if (premultiplied) premultiply(row, row + stride);
        }
    }
    png_read_end(png, info);
    out->size = (int32_t)size;
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    return true;
}

// Any failure (not a PNG, corrupt or truncated data, too large, no memory)
// gives false.
bool readPng(const unsigned char *data, size_t length, DecodedImage *out, bool premultiplied, const SizeLimit &limit) {
    if (length < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, 0, 0);
        return false;
    }
    MemoryReader reader = {data, length, 0};
    bool ok = decodeRows(png, info, &reader, out, premultiplied, &limit);
    png_destroy_read_struct(&png, &info, 0);
    return ok;
}

// The argument's bytes (a string's, one per character, or a buffer's) and
// their count.
const unsigned char *contentArg(JSContext *cx, jsval v, size_t *length, const char *function) {
    return (const unsigned char *)kx4ValueBytesFor(api, cx, v, length, function);
}

// Reports an image the header says is larger than `limit`; true when it is.
bool tooLarge(JSContext *cx, const unsigned char *data, size_t length, const SizeLimit &limit, const char *function) {
    uint32_t width, height;
    if (!headerSize(data, length, &width, &height) || withinLimit(width, height, limit)) return false;
    api->reportError(cx, "%s: %lu x %lu pixels is too large (%s)", function, (unsigned long)width,
                     (unsigned long)height, limit.text);
    return true;
}

}  // namespace

JSBool loadImage(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Widget.loadImage(<imageFileContent>)")) return JS_FALSE;
    size_t length;
    const unsigned char *data = contentArg(cx, argv[0], &length, "Widget.loadImage");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (tooLarge(cx, data, length, imageLimit, "Widget.loadImage")) return JS_FALSE;
    DecodedImage image;
    bool ok;
    {
        // Premultiplied once here, so that painting is a single AlphaBlend.
        Kx4HeapReleased released(api, cx);
        ok = readPng(data, length, &image, true, imageLimit);
    }
    if (!ok) return JS_FALSE;
    JSObject *result = api->newObject(cx, 0);
    if (!result) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(result);
    kx4DefineResultNumber(api, cx, result, "imageWidth", image.width);
    kx4DefineResultNumber(api, cx, result, "imageHeight", image.height);
    kx4DefineResult(api, cx, result, "imageContent", api->newStringN(cx, (const char *)image.pixels, (size_t)image.size));
    return JS_TRUE;
}

JSBool loadIcon(JSContext *cx, JSObject *, uintN argc, jsval *argv, jsval *rval) {
    if (!kx4RequireArgs(api, cx, argc, 1, "Widget.loadIcon(<imageFileContent>)")) return JS_FALSE;
    size_t length;
    const unsigned char *data = contentArg(cx, argv[0], &length, "Widget.loadIcon");
    if (kx4ErrorPending(api, cx)) return JS_FALSE;
    if (tooLarge(cx, data, length, iconLimit, "Widget.loadIcon")) return JS_FALSE;
    DecodedImage image;
    HICON icon = 0;
    bool ok;
    {
        Kx4HeapReleased released(api, cx);
        ok = readPng(data, length, &image, false, iconLimit);
        if (ok) {
            // The colours as decoded (not premultiplied); the icon keeps its
            // own copies of both bitmaps.
            HBITMAP colour = CreateBitmap(image.width, image.height, 1, 32, image.pixels);
            HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, 0);
            ICONINFO ii = {FALSE, 0, 0, mask, colour};
            icon = CreateIconIndirect(&ii);
            if (mask) DeleteObject(mask);
            if (colour) DeleteObject(colour);
        }
    }
    if (!ok) return JS_FALSE;
    JSObject *result = api->newObject(cx, 0);
    if (!result) return JS_FALSE;
    *rval = OBJECT_TO_JSVAL(result);
    kx4DefineResultNumber(api, cx, result, "iconWidth", image.width);
    kx4DefineResultNumber(api, cx, result, "iconHeight", image.height);
    kx4DefineResultNumber(api, cx, result, "hIcon", (double)(intptr_t)icon);
    return JS_TRUE;
}

}  // namespace widget

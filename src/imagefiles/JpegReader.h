// JPEG decoding through libjpeg itself, so that a damaged stream is told
// apart from a whole one: Qt's reader pads missing scan data with grey and
// reports success.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

// True when the bytes start like a JPEG stream (whatever the file's suffix).
bool looksLikeJpeg(const QByteArray& bytes);

enum class JpegFailure {
    None,
    Damaged,      // not decodable, cut short, or more pixels claimed than the bytes can hold
    OutOfMemory,  // the picture cannot fit the memory left, or could not be allocated
};

// Decodes a whole JPEG stream into Format_RGB32, without applying the
// orientation recorded in the file's EXIF block; `orientation`, when given,
// receives it as the turns QImageReader would apply. A null image on failure. A claim of more
// pixels than the stream's size can code is refused before any pixel memory
// is taken. libjpeg's warnings about the entropy-coded data (a bad code, a
// lost restart marker, bytes beyond a scan, a data end before the picture's)
// count as damage; stray bytes between header markers do not.
QImage decodeJpeg(const QByteArray& bytes, JpegFailure* failure,
                  QImageIOHandler::Transformations* orientation = nullptr);

// Pixels a Huffman-coded stream of `bytes` bytes can describe at most: each
// 8 x 8 block of a full-resolution component costs at least one bit of DC
// code, so 512 pixels per byte is the limit; twice that is allowed.
// Arithmetic coding has no such limit; it gets sixteen times more room.
constexpr qint64 kJpegPixelsPerByte = 1024;
constexpr qint64 kJpegArithmeticPixelsPerByte = 16 * 1024;

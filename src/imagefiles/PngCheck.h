// A PNG stream checked through libpng before Qt's reader gets it.
#pragma once

#include <QByteArray>

// True when the bytes begin with the PNG signature.
bool looksLikePng(const QByteArray& bytes);

// True when libpng reads the whole stream (header, every row of every pass,
// the chunks after the image) without an error, and Qt's reader could hold
// the picture (at most 2 GB of 32-bit pixels). Qt's PNG plugin lets libpng
// print its errors on the standard error stream; a stream that passes here
// gives it none to print, since the same library reads the same bytes. Says
// nothing itself; any thread.
bool pngReadsCleanly(const QByteArray& bytes);

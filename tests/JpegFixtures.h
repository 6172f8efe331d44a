// Damaged JPEGs made from a whole one, as a hostile or unlucky user meets them.
#pragma once

#include <QByteArray>

// Offset of the first marker 0xFF `code` among a JPEG's marker segments; -1 when absent.
inline int jpegMarkerOffset(const QByteArray& jpeg, unsigned char code)
{
    int i = 2;
    while (i + 4 <= jpeg.size() && uchar(jpeg[i]) == 0xFF) {
        if (uchar(jpeg[i + 1]) == code)
            return i;
        i += 2 + (uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]));
    }
    return -1;
}

// The baseline frame header patched to claim another size.
inline QByteArray jpegClaimingSize(QByteArray jpeg, int width, int height)
{
    const int sof = jpegMarkerOffset(jpeg, 0xC0);
    if (sof < 0)
        return QByteArray();
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// The scan data cut in the middle and the end-of-image marker appended: the
// markers are complete, the picture is not.
inline QByteArray jpegWithCutScan(const QByteArray& jpeg)
{
    const int sos = jpegMarkerOffset(jpeg, 0xDA);
    if (sos < 0)
        return QByteArray();
    return jpeg.left(sos + (jpeg.size() - sos) / 2) + QByteArray("\xFF\xD9", 2);
}

// Saving under a given parameter block through a private view of the
// picture. The view has a tile table of its own over the same pixel memory:
// its render versions never mix with the picture's, and the picture's block
// is never swapped, so nothing needs restoring when a writer fails or throws.
#include "hdrimage/HDRImage.h"

#include <exception>
#include <memory>

namespace {

// A tile table over the same pixels, every tile to be rendered.
Buffer2D<PointHDR> ownTileTable(const HDRImage& source)
{
    const int count = source.tileCount();
    std::shared_ptr<TileBuffer<PointHDR>> table(new TileBuffer<PointHDR>[count](),
                                                 std::default_delete<TileBuffer<PointHDR>[]>());
    for (int t = 0; t < count; ++t) {
        table.get()[t].pixels = source.tile(t).pixels;
        table.get()[t].ready = true;
    }
    return Buffer2D<PointHDR>(LazyBuffer2D<PointHDR>(source, table, source.pixels), false);
}

void copySaveState(const Image& from, Image& to)
{
    to.filePath = from.filePath;
    to.saved = from.saved;
    to.quality = from.quality;
    to.sixteenBit = from.sixteenBit;
    to.copyMetadata = from.copyMetadata;
    to.keepGps = from.keepGps;
    to.convertToSrgb = from.convertToSrgb;
    to.errorText = from.errorText;
}

} // namespace

HDRImage::HDRImage(const HDRImage& source, const ToneMapParams& block, SaveViewTag)
    : Image(source), Buffer2D<PointHDR>(ownTileTable(source)), hdrDataVersion(source.hdrDataVersion),
      rendered(source.width(), source.height(), Buffer2DUninitialized{}), paintBuffer(0, 0), toneMapParams(block),
      profileSaturation(source.profileSaturation), linearSourceFactor(source.linearSourceFactor),
      rawSourceFactor(source.rawSourceFactor), panorama(source.panorama), currentMask(source.currentMask),
      paintStrength(source.paintStrength), overlayMask(source.overlayMask), maskEnabled(source.maskEnabled)
{
}

template <typename Save>
bool HDRImage::saveThroughView(const ToneMapParams& block, Save&& save)
{
    if (lazy)
        materialize(0, 0, width(), height(), width(), height());
    const std::unique_ptr<HDRImage> view(new HDRImage(*this, block, SaveViewTag{}));
    bool ok = false;
    try {
        ok = save(*view);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& failure) {
        view->errorText = QString::fromStdString(failure.what());
    }
    copySaveState(*view, *this);
    return ok;
}

bool HDRImage::saveJpegWith(const QString& path, int quality, bool copyMetadata, bool keepGps, bool convertToSrgb,
                            const ToneMapParams& block)
{
    return saveThroughView(block, [&](HDRImage& view) {
        return view.saveJpegAs(path, quality, copyMetadata, keepGps, convertToSrgb, panorama);
    });
}

bool HDRImage::saveTiffWith(const QString& path, bool eightBit, bool copyMetadata, bool keepGps, bool convertToSrgb,
                            const ToneMapParams& block, bool restoreSettings)
{
    return saveThroughView(block, [&](HDRImage& view) {
        return view.saveTiffAs(path, eightBit, copyMetadata, keepGps, convertToSrgb, panorama, restoreSettings);
    });
}

bool HDRImage::resaveWith(const ToneMapParams& block)
{
    return saveThroughView(block, [&](HDRImage& view) { return view.resave(panorama); });
}

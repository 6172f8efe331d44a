// Saving under a given parameter block through a private view of the
// picture. The view has a tile table of its own over the same pixel memory:
// its render versions never mix with the picture's, and the picture's block
// is never swapped, so nothing needs restoring when a writer fails or throws.
#include "hdrimage/HDRImage.h"

#include "image/MemoryBudget.h"
#include "imagefiles/ExifTool.h"
#include "imagefiles/TemporaryFolder.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace {

// Resident peaks of the saves over the picture, in bytes a pixel, measured
// at 6 and 24 MP with 1 and 8 threads (bench/bench_step_memory), rounded up:
// JPEG 8.0 to 8.3 (the view's render cache and the 32-bit rows the writer
// takes), 8-bit TIFF 10.7 to 11.0, 16-bit TIFF 12.0 to 12.1.
constexpr double kSaveJpegBytesPerPixel = 8.5;
constexpr double kSaveTiff8BytesPerPixel = 11.5;
constexpr double kSaveTiff16BytesPerPixel = 12.5;
// What a save still holds when ExifTool starts beside it to write the
// metadata: the view's render cache (measured 4.06 to 4.27 at 6 and 24 MP;
// the rows the writer took are gone by then, or kept for reuse and handed
// back when the tool's claim needs them).
constexpr double kSaveHeldBesideExifToolBytesPerPixel = 4.5;
// The most a JPEG file takes, for work folders in memory: quality 100 on a
// noisy photograph.
constexpr double kJpegFileBytesPerPixel = 1.5;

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

// What a save takes beyond the picture, per pixel: its measured resident
// peak, the view's render cache and the writer's whole-picture buffer among
// it. A save that cannot fit is refused before its first buffer: the system
// would end the program, and in the editor its unsaved work with it.
double saveBytesPerPixel(bool tiff, bool sixteenBit)
{
    if (!tiff)
        return kSaveJpegBytesPerPixel;
    return sixteenBit ? kSaveTiff16BytesPerPixel : kSaveTiff8BytesPerPixel;
}

// A whole save's peak: the writer's, or what the save holds while ExifTool
// runs beside it with the tool's own peak, whichever is more. ExifTool is a
// second process the kernel counts with the program; below some 15 MP its
// peak is the larger. Where work folders are memory, the written file is
// held too, and a second time while the tool writes its copy.
uint64_t saveMemory(int64_t width, int64_t height, bool tiff, bool sixteenBit)
{
    const double fileBytesPerPixel = !tiff ? kJpegFileBytesPerPixel : sixteenBit ? 6.0 : 3.0;
    const uint64_t file = workFoldersInMemory() ? pixelBytes(width, height, fileBytesPerPixel) : 0;
    const uint64_t writer = pixelBytes(width, height, saveBytesPerPixel(tiff, sixteenBit)) + file;
    const uint64_t besideTool = pixelBytes(width, height, kSaveHeldBesideExifToolBytesPerPixel) +
                                kExifToolWriteBytes + 2 * file;
    return std::max(writer, besideTool);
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
bool HDRImage::saveThroughView(const ToneMapParams& block, uint64_t need, Save&& save)
{
    // A failure tells its own text: not the one of an earlier save.
    errorText.clear();
    // A lazy picture makes all its tiles first.
    const MemoryClaim claim =
        claimMemory(need + (lazy ? pixelBytes(width(), height(), double(sizeof(PointHDR))) : 0));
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
    return saveThroughView(block, saveMemory(width(), height(), false, false), [&](HDRImage& view) {
        return view.saveJpegAs(path, quality, copyMetadata, keepGps, convertToSrgb, panorama);
    });
}

bool HDRImage::saveTiffWith(const QString& path, bool eightBit, bool copyMetadata, bool keepGps, bool convertToSrgb,
                            const ToneMapParams& block, bool restoreSettings)
{
    return saveThroughView(block, saveMemory(width(), height(), true, !eightBit), [&](HDRImage& view) {
        return view.saveTiffAs(path, eightBit, copyMetadata, keepGps, convertToSrgb, panorama, restoreSettings);
    });
}

bool HDRImage::resaveWith(const ToneMapParams& block)
{
    // A picture never saved claims nothing: its resave fails at once.
    const int format = savedFormat();
    const uint64_t need = format == 1 || format == 2 ? saveMemory(width(), height(), format == 2, sixteenBit) : 0;
    return saveThroughView(block, need, [&](HDRImage& view) { return view.resave(panorama); });
}

// Construction, state changes and the Image operations of the picture that
// do not render (rendering is HDRImageRender.cpp).
#include "hdrimage/HDRImage.h"

#include "image/PointHDRBuffers.h"

#include <stdexcept>

std::atomic<int> maskOverlayColor{1};
std::atomic<bool> maskOverlayVisible{false};
std::atomic<bool> maskOverlaySuppressed{false};

namespace {

// A handle on the tiles of `pixels`: shares the table, the block and the generator.
Buffer2D<PointHDR> shareTiles(const Buffer2D<PointHDR>& pixels)
{
    return Buffer2D<PointHDR>(LazyBuffer2D<PointHDR>(pixels, pixels.tiles, pixels.pixels), pixels.lazy);
}

int scaledSide(int side, float scale) { return static_cast<int>(static_cast<float>(side) * scale); }

// The scaled PointHDR buffer of a preview copy, or the lazily generated one
// of a view (it shares ownership of the source's tiles, not of the source).
// A copy too small for the huge pages of the pool is mapped for itself (as
// sparse), not taken from the heap: the view makes one at every zoom step,
// and the heap would keep each freed one's pages.
Buffer2D<PointHDR> scaledPixels(const HDRImage& source, float scale, bool highQuality, bool lazyView)
{
    const LazyBuffer2D<PointHDR>& pixels = source;
    if (lazyView)
        return Buffer2D<PointHDR>(LazyBuffer2D<PointHDR>(pixels, scale, highQuality), true);
    const int w = scaledSize(pixels.width, scale), h = scaledSize(pixels.height, scale);
    if (pooledBufferBytes(w, h, sizeof(PointHDR)) > 0)
        return Buffer2D<PointHDR>(pixels, scale, highQuality);
    Buffer2D<PointHDR> copy(w, h, Buffer2DSparse{});
    scaleBuffer(pixels, copy, scale, highQuality);
    return copy;
}

} // namespace

HDRImage::HDRImage(const Buffer2D<PointHDR>& pixels, bool panoramaPicture)
    : Image(), Buffer2D<PointHDR>(shareTiles(pixels)), rendered(pixels.width, pixels.height),
      paintBuffer(pixels.width, pixels.height), panorama(panoramaPicture)
{
}

// The display buffer and paint layer of a copy are sparse: a lazy view fills
// only the tiles on screen, and the paint layer takes memory only once painted.
HDRImage::HDRImage(const HDRImage& source, float scale, bool highQuality, bool lazyView)
    : Image(source),
      Buffer2D<PointHDR>(scaledPixels(source, scale, highQuality, lazyView)),
      hdrDataVersion(source.hdrDataVersion),
      rendered(scaledSide(source.width(), scale), scaledSide(source.height(), scale), Buffer2DSparse{}),
      paintBuffer(scaledSide(source.width(), scale), scaledSide(source.height(), scale), Buffer2DSparse{}),
      toneMapParams(source.toneMapParams), neutralPresetOn(source.neutralPresetOn),
      profileSaturation(source.profileSaturation), linearSourceFactor(source.linearSourceFactor),
      rawSourceFactor(source.rawSourceFactor), panorama(source.panorama), currentMask(source.currentMask),
      paintStrength(source.paintStrength), colorCacheDirty(source.colorCacheDirty), overlayMask(source.overlayMask),
      maskEnabled(source.maskEnabled)
{
}

HDRImage::~HDRImage() = default;

std::shared_ptr<HDRImage> HDRImage::create(const Buffer2D<PointHDR>& pixels, const bool& panorama)
{
    return std::make_shared<HDRImage>(pixels, panorama);
}

std::shared_ptr<HDRImage> HDRImage::createScaled(const HDRImage& source, float scale, bool highQuality)
{
    return std::make_shared<HDRImage>(source, scale, highQuality, false);
}

std::shared_ptr<HDRImage> HDRImage::createScaledView(const HDRImage& source, float scale, bool highQuality)
{
    return std::make_shared<HDRImage>(source, scale, highQuality, true);
}

void HDRImage::setToneMapParams(const ToneMapParams& block)
{
    toneMapParams = block;
    neutralPresetOn = false;
    invalidate();
}

void HDRImage::setNeutralPreset(bool on)
{
    neutralPresetOn = on;
    invalidate();
}

void HDRImage::setOverlayMask(int mask)
{
    overlayMask = mask;
    invalidate();
}

void HDRImage::resetOverlayMask()
{
    overlayMask = 0;
    invalidate();
}

void HDRImage::invalidate() { ++renderVersion; }

void HDRImage::setSize(int w, int h)
{
    Buffer2D<PointHDR>::width = w;
    Buffer2D<PointHDR>::height = h;
    rendered.setSize(w, h);
}

void HDRImage::setColorProfile(const IccProfile& profile)
{
    Image::setColorProfile(profile);
    profileSaturation = profile.saturationFactor();
}

void HDRImage::copyRegionToRgbFloat(ImageRgbFloat& destination, int x, int y, int w, int h) const
{
    rendered.copyRegionToRgbFloat(destination, x, y, w, h);
}

void HDRImage::copyRegionToRgb16(ImageRgb16& destination, int x, int y, int w, int h) const
{
    rendered.copyRegionToRgb16(destination, x, y, w, h);
}

void HDRImage::copyRegionToRgbx8(ImageRgbx8& destination, int x, int y, int w, int h) const
{
    rendered.copyRegionToRgbx8(destination, x, y, w, h);
}

void HDRImage::copyRegionToRgb8(ImageRgb8& destination, int x, int y, int w, int h) const
{
    rendered.copyRegionToRgb8(destination, x, y, w, h);
}

void HDRImage::scaleToRgbFloat(ImageRgbFloat& destination, float scale, bool highQuality) const
{
    rendered.scaleToRgbFloat(destination, scale, highQuality);
}

void HDRImage::scaleToRgb16(ImageRgb16& destination, float scale, bool highQuality) const
{
    rendered.scaleToRgb16(destination, scale, highQuality);
}

void HDRImage::scaleToRgbx8(ImageRgbx8& destination, float scale, bool highQuality) const
{
    rendered.scaleToRgbx8(destination, scale, highQuality);
}

void HDRImage::scaleToRgb8(ImageRgb8& destination, float scale, bool highQuality) const
{
    rendered.scaleToRgb8(destination, scale, highQuality);
}

void HDRImage::convertColorProfile(const IccProfile& from, const IccProfile& to)
{
    rendered.convertColorProfile(from, to);
}

std::shared_ptr<Image> HDRImage::scaledCopy(float scale, bool highQuality) const
{
    return createScaled(*this, scale, highQuality);
}

std::shared_ptr<Image> HDRImage::scaledView(float scale, bool highQuality) const
{
    return createScaledView(*this, scale, highQuality);
}

void HDRImage::computeMean()
{
    rendered.computeMean();
    mean = rendered.mean;
}

void HDRImage::computeHistogram()
{
    renderTilesRgbx8(0, 0, width(), height(), rendered);
    rendered.computeHistogram();
}

const Histogram* HDRImage::histogram() const { return rendered.histogram(); }


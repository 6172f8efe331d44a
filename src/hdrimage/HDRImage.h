// The merged HDR picture: PointHDR pixels in 32 x 32 tiles plus everything
// needed to show, edit and save them.
//
// To the rest of the system it is an Image: the render and conversion
// operations tone-map the tiles under the picture's parameter block
// (`toneMapParams`) on demand. Display renders go through `rendered` (8-bit,
// the fourth byte holding the mask overlay weight) and reuse every tile whose
// version matches `renderVersion`; the conversions render straight into the
// target at full precision (convertToRgb16 gives true 16-bit values). The
// operations forwarded to `rendered` (region copies, scaling, profile
// conversion, mean) work on its current content without rendering first.
//
// Pictures are always held through std::shared_ptr<HDRImage>.
//
// Concurrency: operations run their work in parallel and return when done,
// but the picture is not locked by them. A render and a change of the same
// picture (parameter block, neutral flag, overlay, masks, pixels, size) must
// not overlap, nor must two renders. Callers that use a picture from two
// threads (a view on the GUI thread, a background task) hold `lock()` for the
// length of each render or change; a view may use `tryLock()` and skip a paint
// while a background task holds the picture.
#pragma once

#include "image/PointHDR.h"
#include "hdrimage/AutoMaskColor.h"
#include "image/Image.h"
#include "presets/Preset.h"
#include "presets/ToneMapParams.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tonemap {
struct ToneMapState;
}

class PresetHistory;
class QDataStream;

// The bytes qCompress was given, without a word on the console; an empty
// array when they are not valid compressed data or hold more than maxSize
// bytes uncompressed.
QByteArray uncompressBytes(const QByteArray& bytes, qint64 maxSize = 1LL << 30);

// How the display render overlays the current mask, set by the editing user
// interface and read once per display render.
extern std::atomic<int> maskOverlayColor;       // 1 green, otherwise red
extern std::atomic<bool> maskOverlayVisible;    // the user shows masks
extern std::atomic<bool> maskOverlaySuppressed; // hidden for a moment

class HDRImage : public Image, public Buffer2D<PointHDR> {
    Q_DECLARE_TR_FUNCTIONS(HDRImage)

public:
    // A picture over `pixels`, sharing their tiles (nothing is copied): data
    // version 2, both source factors 0, no masks, neutral parameter block.
    static std::shared_ptr<HDRImage> create(const Buffer2D<PointHDR>& pixels, const bool& panorama);
    // Scaled copies, (int)(width * scale) x (int)(height * scale), carrying the
    // parameter block and mask state; the view computes its tiles on first use.
    // Of a view, and of a copy's display buffer and paint layer, only the
    // tiles written take memory.
    static std::shared_ptr<HDRImage> createScaled(const HDRImage& source, float scale, bool highQuality);
    static std::shared_ptr<HDRImage> createScaledView(const HDRImage& source, float scale, bool highQuality);

    HDRImage(const Buffer2D<PointHDR>& pixels, bool panorama);
    HDRImage(const HDRImage& source, float scale, bool highQuality, bool lazyView);
    ~HDRImage() override;

    int hdrDataVersion = 2;
    ImageRgbx8 rendered;                 // display and 8-bit export buffer
    Buffer2D<unsigned char> paintBuffer; // scratch layer of mask painting
    int renderVersion = 1;               // a tile whose version differs renders again
    ToneMapParams toneMapParams;
    bool neutralPresetOn = false;
    float profileSaturation = 1.0f;
    float linearSourceFactor = 0.0f; // 0.2 for HDR, EXR and RAW sources
    float rawSourceFactor = 0.0f;    // 0.2 for RAW sources
    bool panorama = false;
    int currentMask = 0;             // 0 = whole image, 1..12
    float paintStrength = 0.0f;
    bool colorCacheDirty = true;
    int overlayMask = -1;            // mask weight shown in the overlay; <= 0: the current mask
    std::vector<bool> maskEnabled = std::vector<bool>(13, false);
    PresetPtr projectPreset;
    std::shared_ptr<PresetHistory> projectHistory;

    // Each ends with invalidate(), also when nothing changes.
    void setToneMapParams(const ToneMapParams& block); // also switches the neutral rendering off
    void setNeutralPreset(bool on);
    void setOverlayMask(int mask);
    void resetOverlayMask();

    // Saving under a parameter block of the caller's choosing (HDRImageSave.cpp):
    // the writers render a private view that shares this picture's pixels but
    // has its own block and render cache, so the picture's block, neutral flag
    // and rendered tiles stay as they are and a display render of the picture
    // may run meanwhile. Its pixels and masks must not change during a save.
    // Path, save parameters and saved state (or the error text) are kept in
    // the picture as by Image::saveJpegAs / saveTiffAs / resave; the panorama
    // flag is the picture's.
    bool saveJpegWith(const QString& path, int quality, bool copyMetadata, bool keepGps, bool convertToSrgb,
                      const ToneMapParams& block);
    bool saveTiffWith(const QString& path, bool eightBit, bool copyMetadata, bool keepGps, bool convertToSrgb,
                      const ToneMapParams& block, bool restoreSettings);
    // False with "Parameters for saving not exist." when never saved as JPEG or TIFF.
    bool resaveWith(const ToneMapParams& block);

    // Turn by 90 degrees or mirror in place (Rotation.cpp): pixels, masks and
    // stroke move together, and the pixels are re-coded as quantize() does,
    // so that the picture stays what saving and reopening its project gives;
    // a current colour cache is computed again for them. `rendered` and
    // `paintBuffer` take the new size (their contents are not moved); the
    // picture is invalidated. A lazy scaled view is reset, not moved: make it
    // anew.
    void rotateLeft();
    void rotateRight();
    void flipHorizontal();
    void flipVertical();

    // HDR data section (HDRDataCodec.cpp): the pixels coded lossily, the
    // source factors, panorama flag, mask flags, colour profile and metadata.
    // The picture members the tone-mapping pipeline reads besides the block.
    tonemap::ToneMapState toneMapState() const;

    // quantize() re-codes the tiles in place (and first fills the parts of the
    // edge tiles outside the picture from the last column and row), so that
    // the picture equals what writing and reading it back gives.
    void quantize();
    void writeHdrData(QDataStream& stream) const;
    // A damaged section (source factors outside 0..1 among the damage)
    // leaves the stream's status bad (ReadPastEnd or ReadCorruptData) and
    // allocates no more than the section's bytes can describe; the caller
    // checks the status. A colour profile that cannot be read gives the
    // picture the built-in sRGB profile and "Error reading icc profile." on
    // stderr.
    static std::shared_ptr<HDRImage> readHdrData(QDataStream& stream);
    static std::shared_ptr<HDRImage> readHdrDataV1(QDataStream& stream); // sections of versions 1 and 2
    void toByteArray(QByteArray& bytes) const;
    // Never null: damaged bytes give a 0 x 0 picture with errorText set.
    static std::shared_ptr<HDRImage> fromByteArray(const QByteArray& bytes);

    // Local masks (HDRImageMasks.cpp, HDRImageMaskPaint.cpp). Mask numbers
    // are 1..12; other numbers are ignored. Painting, transfers and commits
    // work on `currentMask` and do nothing while it is 0. `paintStrength` is
    // read once per call, limited to -1..1 (negative erases). The brush and the
    // radial gradient write `paintBuffer`; fills and linear gradients write the
    // stroke bytes, which the transfers and commits carry into the mask. Forms
    // with a reference colour weight each value by the pixel's likeness to it
    // (sensitivity 0 accepts every colour). Clip rectangles are inclusive
    // corners, all four 0 for the whole picture. None of them renders; those
    // that change single tiles reset those tiles' versions. They take no lock:
    // like any change, they must not overlap a render (see lock()).
    void setCurrentMask(int n); // 0..12, anything else selects none (0)
    void setMaskEnabled(int n, bool on);
    bool isMaskEnabled(int n) const;
    void ensureCurrentMaskEnabled();
    void invertMask(int n);
    void clearMask(int n);
    void copyMask(int from, int to);
    void clearStroke();
    void clearPaintBuffer(); // paint not yet transferred or committed is thrown away
    void commitStroke();
    void commitPaintBuffer();
    void commitPaintBuffer(AutoMaskColor color, float sensitivity);
    void paintBufferToStroke();
    void paintBufferToStroke(AutoMaskColor color, float sensitivity);
    void replaceStrokeWithPaintBuffer();
    void replaceStrokeWithPaintBuffer(AutoMaskColor color, float sensitivity);
    // Mask n with the pending stroke merged in, into bits 24..31 of each
    // 32-bit pixel of rows(y), y = 0 .. height - 1 (called from workers).
    using MaskRows = std::function<uint32_t*(int row)>;
    void writeMaskToAlpha(int n, MaskRows rows);
    void enableMasksOfPreset(); // masks of projectPreset

    void paintBrush(float x, float y, float radius, float hardness);
    void paintLinearGradient(float x1, float y1, float x2, float y2, float shape);
    void paintLinearGradient(float x1, float y1, float x2, float y2, float shape, int left, int top, int right,
                             int bottom);
    void paintLinearGradient(float x1, float y1, float x2, float y2, float shape, AutoMaskColor color,
                             float sensitivity);
    void paintLinearGradient(float x1, float y1, float x2, float y2, float shape, int left, int top, int right,
                             int bottom, AutoMaskColor color, float sensitivity);
    void paintRadialGradient(float cx, float cy, float radius, float shape, int left, int top, int right, int bottom);
    // paintRadialGradient and then replaceStrokeWithPaintBuffer (or its colour
    // form), the same bytes and flags in one pass over the picture's tiles.
    void replaceStrokeWithRadialGradient(float cx, float cy, float radius, float shape, int left, int top, int right,
                                         int bottom);
    void replaceStrokeWithRadialGradient(float cx, float cy, float radius, float shape, int left, int top, int right,
                                         int bottom, AutoMaskColor color, float sensitivity);
    void paintFill();
    void paintFill(int left, int top, int right, int bottom);
    void paintFill(AutoMaskColor color, float sensitivity);
    void paintFill(int left, int top, int right, int bottom, AutoMaskColor color, float sensitivity);
    // paintFill() (or its colour form) and commitStroke() in one pass.
    void commitFill();
    void commitFill(AutoMaskColor color, float sensitivity);
    // Rounded mean over the 5 x 5 window around (x, y) within the picture.
    AutoMaskColor sampleAutoMaskColor(int x, int y);

    // Project files (".vuox", HDRImageProject.cpp). saveProject keeps a deep
    // copy of the preset and the history pointer as projectPreset and
    // projectHistory; a null thumbnailSource renders one from a scaled copy.
    // It writes beside the target and replaces it only when everything was
    // written: false with errorText on failure, the old file intact.
    // loadProject never returns null: a failure is a picture of width 0 with
    // the message in errorText.
    bool saveProject(const QString& path, const PresetPtr& preset, const std::shared_ptr<PresetHistory>& history,
                     const std::shared_ptr<Image>& thumbnailSource);
    static std::shared_ptr<HDRImage> loadProject(const QString& path);

    // Colour cache and pickers (HDRImageColorCache.cpp). Pickers take
    // coordinates inside the picture.
    void updateColorCache();
    void updateColorCacheIfDirty(int maskNumber);
    void invalidateColorCache(bool updateNow);
    // Fully tone-mapped pixel, through lut (0xAARRGGBB by 8-bit RGB) when given.
    unsigned char* renderPixel(unsigned char* rgb, int x, int y, const unsigned int* lut);
    ColorRgbFloat sampleLchColor(int x, int y);
    ColorRgbFloat whiteBalanceInput(const PointHDR& pixel, float& temperature, float& tint, float& temperatureLights,
                                    float& tintLights) const;
    ColorRgbFloat sampleWhiteBalance(int x, int y, float& temperature, float& tint, float& temperatureLights,
                                     float& tintLights);


    // See the class comment.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(useMutex); }
    std::unique_lock<std::mutex> tryLock() { return std::unique_lock<std::mutex>(useMutex, std::try_to_lock); }

    // Tile rendering: every stale tile covering [x0, x1) x [y0, y1) into a
    // target of the picture's size (rendered, or an image for a conversion).
    void renderTilesRgbx8(int x0, int y0, int x1, int y1, ImageRgbx8& target);
    void renderTilesRgb8(int x0, int y0, int x1, int y1, ImageRgb8& target);
    void renderTilesRgb16(int x0, int y0, int x1, int y1, ImageRgb16& target);
    void renderTilesRgbFloat(int x0, int y0, int x1, int y1, ImageRgbFloat& target);

    // The kernels of one tile, and of one pixel into R, G, B bytes.
    static void toneMapTileRgbx8(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgbx8>& target);
    static void toneMapTileRgb8(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgb8>& target);
    static void toneMapTileRgb16(HDRImage& picture, TileBuffer<PointHDR>& source, TileBuffer<ColorRgb16>& target);
    static void toneMapTileRgbFloat(HDRImage& picture, TileBuffer<PointHDR>& source,
                                    TileBuffer<ColorRgbFloat>& target);
    static void toneMapPixelRgb8(const HDRImage& picture, const PointHDR& pixel, unsigned char* rgb);

    // Image operations.
    int width() const override { return Buffer2D<PointHDR>::width; }
    int height() const override { return Buffer2D<PointHDR>::height; }
    int pixelFormat() const override { return Rgb8; }

    void renderArgb32(Rows rows, int x, int y, int w, int h, float scale, Transform transform) override;
    void renderArgb32LutFrom(Rows rows, int fromCol, int fromRow, int x, int y, int w, int h, float scale,
                             const unsigned int* lut) override;
    // Export renders: every covering tile renders again first.
    void renderRgb16(Rows rows, int x, int y, int w, int h, float scale, Transform transform) override;
    void renderRgbFloat(Rows rows, int x, int y, int w, int h, float scale, TransformFloat transform) override;

    void copyRegionToRgbFloat(ImageRgbFloat& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgb16(ImageRgb16& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgbx8(ImageRgbx8& destination, int x, int y, int w, int h) const override;
    void copyRegionToRgb8(ImageRgb8& destination, int x, int y, int w, int h) const override;
    void scaleToRgbFloat(ImageRgbFloat& destination, float scale, bool highQuality) const override;
    void scaleToRgb16(ImageRgb16& destination, float scale, bool highQuality) const override;
    void scaleToRgbx8(ImageRgbx8& destination, float scale, bool highQuality) const override;
    void scaleToRgb8(ImageRgb8& destination, float scale, bool highQuality) const override;
    // Whole picture tone-mapped into a same-sized target; leaves `rendered` stale.
    void convertToRgbFloat(ImageRgbFloat& destination) const override;
    void convertToRgb16(ImageRgb16& destination) const override;
    void convertToRgbx8(ImageRgbx8& destination) const override;
    void convertToRgb8(ImageRgb8& destination) const override;

    void convertColorProfile(const IccProfile& from, const IccProfile& to) override;
    std::shared_ptr<Image> scaledCopy(float scale, bool highQuality) const override;
    std::shared_ptr<Image> scaledView(float scale, bool highQuality) const override;
    void computeMean() override;      // of `rendered` as it is, without rendering
    void computeHistogram() override; // renders stale tiles first
    const Histogram* histogram() const override;
    void invalidate() override;
    void setSize(int width, int height) override;
    // Also takes the profile's saturation factor; does not invalidate.
    void setColorProfile(const IccProfile& profile) override;

private:
    struct SaveViewTag {};
    HDRImage(const HDRImage& source, const ToneMapParams& block, SaveViewTag);
    template <typename Save>
    bool saveThroughView(const ToneMapParams& block, uint64_t need, Save&& save);

    template <typename Color>
    void renderTiles(int x0, int y0, int x1, int y1, ImageRGB<Color>& target);

    std::mutex useMutex;
};

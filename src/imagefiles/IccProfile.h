// Colour-profile records and the process-wide profile catalogue.
//
// An IccProfile is a plain value: the bytes of one ICC profile with a display
// name, the file it came from and a kind telling the built-in profiles apart.
// Profiles are always opened from the bytes, never from the file name.
//
// The catalogue (built-in records, monitor profile, system list, display
// transforms and lookup table) is changed only on the GUI thread; the built-in
// records may be read from any thread once loadBuiltInIccProfiles has run.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

class QDataStream;

struct IccProfile {
    enum Kind { Other = 0, Srgb = 1, AdobeRgb = 2, ProPhoto = 3 };

    QString name;     // the profile's description; a built-in record's file name when it has none
    QString fileName; // path the bytes were read from; empty when none was read
    int kind = Other;
    QByteArray data;  // the whole profile; null when nothing was read

    IccProfile() = default;
    explicit IccProfile(const QString& fileName);

    // Reads the file's bytes and takes the description as name. A file that
    // does not open leaves name and fileName alone and gives the built-in sRGB
    // bytes (a path that exists but does not open goes to stderr).
    void load(const QString& fileName);

    bool isNull() const { return data.isNull(); }
    // A transform from this profile to the colour library's sRGB can be made.
    bool isValid() const;
    // 5 * (max - min) / max of a warm grey converted to sRGB: 1 for sRGB
    // itself; 1 with a message on stderr when the profile does not open.
    float saturationFactor() const;

    std::function<void(unsigned short* rgb, int pixelCount)> converterTo(const IccProfile& to) const;
    std::function<void(unsigned short* rgb, int pixelCount)> converterToSrgb() const;
};

Q_DECLARE_METATYPE(IccProfile)

// Stream form inside project files: int32 version (1), name, int32 kind, data.
// Reading leaves fileName as it was.
QDataStream& operator<<(QDataStream& stream, const IccProfile& profile);
QDataStream& operator>>(QDataStream& stream, IccProfile& profile);

// The built-in records: "sRGB.icc" (kind 1), "AdobeRGB.icc" (2), "ProPhoto.icc" (3).
const IccProfile& srgbProfile();
const IccProfile& adobeRgbProfile();
const IccProfile& proPhotoProfile();

// The "iccprofiles" folder beside the executable.
QString iccProfileFolder();
// Fills the three built-in records from iccProfileFolder(), or from the given
// folder. A missing AdobeRGB or ProPhoto file gives the sRGB bytes under its
// own name and kind; a missing sRGB file a null sRGB record.
void loadBuiltInIccProfiles();
void loadBuiltInIccProfiles(const QString& folder);

// GUI start-up: built-ins, the monitor profile of the given window, the list of
// installed RGB profiles.
void initIccProfiles(quintptr windowId);
// The profile the display system reports for the window, else a copy of sRGB.
IccProfile readMonitorIccProfile(quintptr windowId);
// The monitor's record from the bytes the display system publishes: a copy of
// sRGB when there are none, they do not open, or no RGB colour can be shown
// through them (a grey, CMYK or input-only profile).
IccProfile monitorIccProfile(const QByteArray& bytes);
const IccProfile& systemMonitorProfile();
// The RGB profiles among the files (loaded, kind 0), stably sorted by
// lower-cased name; files that do not open or are not RGB profiles are skipped.
QList<IccProfile> loadRgbProfiles(const QStringList& paths);
// Installed RGB profiles, sorted by lower-cased name (stable).
const QList<IccProfile>& systemIccProfiles();

// Opens the record's bytes as the monitor profile (none when they do not open);
// callers follow with updateDisplayTransform / setSrgbToMonitorTransform.
void setMonitorProfile(const IccProfile& profile);
void setSrgbToMonitorTransform(bool enabled);
// Rebuilds the image-to-monitor transform and the display lookup table; when
// no transform results, the table passes colours unchanged.
void updateDisplayTransform(const IccProfile& imageProfile);
// Empty without an image-to-monitor transform.
std::function<void(unsigned short* rgb, int pixelCount)> displayTransform();
// Never empty: passes colours unchanged without a transform.
std::function<void(unsigned short* rgb, int pixelCount)> srgbToMonitorTransform();
// Changes with every setSrgbToMonitorTransform: results of the transform kept
// under an older number are stale.
int srgbToMonitorTransformGeneration();
// 2^24 words indexed R << 16 | G << 8 | B; all zero until first built.
const unsigned int* displayLut();

/*
 * Finds colour profile files in the usual Linux folders and reads the monitor profile from the X11
 * root window. The X11 path loads libxcb with dlopen into an Xcb record and resolves the calls it
 * needs. It then connects to the default display, walks to the default screen and reads that
 * screen's ICC property. Every failure along the way gives empty bytes. The library stays loaded
 * only while the Xcb record lives, so the connection is closed before that record is destroyed.
 */
#include "imagefiles/IccPlatform.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>

QStringList systemIccProfilePaths()
{
    const QStringList folders = {QStringLiteral("/usr/share/color/icc"), QStringLiteral("/usr/local/share/color/icc"),
                                 QDir::homePath() + QStringLiteral("/.local/share/icc"),
                                 QDir::homePath() + QStringLiteral("/.color/icc")};
    QStringList paths;
    // A folder that does not exist adds no entries; the paths keep the folder order, then the
    // iterator's order within each folder.
    for (const QString& folder : folders) {
        // Name filters of QDir match without regard to case unless told otherwise.
        QDirIterator it(folder, {QStringLiteral("*.icc"), QStringLiteral("*.icm")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    return paths;
}

namespace {

// libxcb is opened at run time: the program needs it only under X11, and the
// console program never does.
struct Xcb {
    void* library = nullptr;
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_screen_next) screenNext = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;

    // Succeeds only if the library loads and every symbol resolves; the && chain stops at the
    // first missing symbol and leaves the later pointers null.
    bool open()
    {
        library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (!library)
            return false;
        return resolve(connect, "xcb_connect") && resolve(hasError, "xcb_connection_has_error") &&
               resolve(disconnect, "xcb_disconnect") && resolve(getSetup, "xcb_get_setup") &&
               resolve(rootsIterator, "xcb_setup_roots_iterator") && resolve(screenNext, "xcb_screen_next") &&
               resolve(internAtom, "xcb_intern_atom") && resolve(internAtomReply, "xcb_intern_atom_reply") &&
               resolve(getProperty, "xcb_get_property") && resolve(getPropertyReply, "xcb_get_property_reply") &&
               resolve(propertyValue, "xcb_get_property_value") &&
               resolve(propertyValueLength, "xcb_get_property_value_length");
    }

    template <typename F>
    bool resolve(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }

    // Unloading the library invalidates every resolved pointer, so nothing may call them once the
    // record is gone.
    ~Xcb()
    {
        if (library)
            dlclose(library);
    }
};

} // namespace

// The window id is unused; the profile always comes from the root window of the display's default
// screen.
QByteArray readPlatformMonitorProfile(quintptr)
{
    // Checking the application type and the platform first means console runs and other window
    // systems never load libxcb.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return QByteArray();
    Xcb xcb;
    if (!xcb.open())
        return QByteArray();
    int screenNumber = 0;
    // A null display name means the DISPLAY environment variable; screenNumber receives that
    // display's default screen.
    xcb_connection_t* connection = xcb.connect(nullptr, &screenNumber);
    if (!connection)
        return QByteArray();
    QByteArray result;
    if (!xcb.hasError(connection)) {
        xcb_screen_iterator_t screens = xcb.rootsIterator(xcb.getSetup(connection));
        // Steps the roots iterator to the default screen; if the setup lists fewer screens, rem
        // reaches zero and no property is read.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb.screenNext(&screens);
        // Screen 0 uses _ICC_PROFILE; screen 2, for example, uses _ICC_PROFILE_2.
        const QByteArray atomName =
            screenNumber > 0 ? "_ICC_PROFILE_" + QByteArray::number(screenNumber) : QByteArray("_ICC_PROFILE");
        // only_if_exists is 1, so a server that has never had the atom answers XCB_ATOM_NONE
        // instead of creating it.
        xcb_intern_atom_reply_t* atom = xcb.internAtomReply(
            connection, xcb.internAtom(connection, 1, static_cast<uint16_t>(atomName.size()), atomName.constData()),
            nullptr);
        if (screens.rem && atom && atom->atom != XCB_ATOM_NONE) {
            // Profiles are far below 64 MiB; the length is counted in 32-bit units.
            xcb_get_property_reply_t* property = xcb.getPropertyReply(
                connection,
                xcb.getProperty(connection, 0, screens.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                16u << 20),
                nullptr);
            if (property) {
                const int length = xcb.propertyValueLength(property);
                if (length > 0)
                    result = QByteArray(static_cast<const char*>(xcb.propertyValue(property)), length);
                // xcb replies are allocated with malloc and belong to the caller, hence free.
                std::free(property);
            }
        }
        // free also accepts the null reply of a failed request.
        std::free(atom);
    }
    xcb.disconnect(connection);
    return result;
}

// Where the programs find the files shipped with them: the "iccprofiles" and
// "languages" folders and a bundled "exiftool".
#pragma once

#include <QString>

// The data folder of an installed program (share/vuo-hdr beside its bin
// folder) when it holds name, else the place beside the program, as in the
// build folder.
QString shippedFilePath(const QString& name);

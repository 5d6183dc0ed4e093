// The program's identity on the desktop: the name that ties its windows to
// the installed launcher (and so to its icon in docks and task bars), and
// the window icon itself.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace kestovane::qt {

// The launcher's name without ".desktop"; the icon has the same name.
inline constexpr char kAppId[] = "org.kestovane.Kestovane";

// The icon from the desktop's icon theme, where the package installs it;
// failing that, the PNG files under <root>/icons/hicolor/ of the first data
// folder that has them (an install under another prefix, the source tree).
QIcon ProgramIcon(const QStringList& dataRoots);

// The data folders of a program at <prefix>/bin: <prefix>/share, and for
// the program in its build folder, the source tree's data folder.
QStringList DataRootsOf(const QString& programDir);

// Sets the application's desktop name and window icon. Needs a QApplication.
void SetUpDesktopIdentity();

}  // namespace kestovane::qt

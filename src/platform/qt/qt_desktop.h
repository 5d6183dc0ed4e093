// The program's identity on the desktop: the name that ties its windows to
// the installed launcher (and so to its icon in docks and task bars), the
// window icon itself, and the end of the desktop's session.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <memory>

class QSocketNotifier;

namespace kestovane {
class StopSignals;
class TApplication;
}  // namespace kestovane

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

// A logout or shutdown (SIGTERM), the terminal going away (SIGHUP) or its
// Ctrl-C ends the program as closing its main window does, so the port
// chosen in this session is stored and a run is stopped first. A message box
// waiting for its OK would hold that back: it is answered. For the object's
// lifetime; needs a QApplication, and the stop signals caught.
class SessionEnd {
 public:
  SessionEnd(const StopSignals& stops, TApplication& app);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestovane::qt

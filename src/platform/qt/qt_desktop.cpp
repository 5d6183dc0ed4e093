/*
 * Gives the Qt application its desktop identity and ties the stop signals to closing the main
 * window. ProgramIcon tries the icon theme first, then each data root in order, installed hicolor
 * folder before the source layout. DataRootsOf supplies those roots and SetUpDesktopIdentity joins
 * the two. SessionEnd watches the stop signals' wait handle with a socket notifier.
 */
#include "platform/qt/qt_desktop.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QWidget>

#include "platform/forms.h"
#include "platform/process.h"

namespace kestovane::qt {

namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

}  // namespace

QIcon ProgramIcon(const QStringList& dataRoots) {
  const QString id = QString::fromLatin1(kAppId);
  QIcon themed = QIcon::fromTheme(id);
  if (!themed.isNull()) return themed;
  for (const QString& root : dataRoots) {
    QIcon icon;
    for (int size : kIconSizes) {
      // The size fills both %2 places, so 48 gives a 48x48 folder.
      const QString file = QStringLiteral("%1/icons/hicolor/%2x%2/apps/%3.png").arg(root).arg(size).arg(id);
      const QString sourceFile = QStringLiteral("%1/icons/%2x%2/%3.png").arg(root).arg(size).arg(id);
      if (QFileInfo::exists(file))
        icon.addFile(file, QSize(size, size));
      else if (QFileInfo::exists(sourceFile))
        icon.addFile(sourceFile, QSize(size, size));
    }
    // A root wins as soon as it has any one size; later roots are not searched for the sizes it
    // lacks.
    if (!icon.isNull()) return icon;
  }
  return {};
}

QStringList DataRootsOf(const QString& programDir) {
  QStringList roots{QDir::cleanPath(programDir + QStringLiteral("/../share"))};
#if defined(KESTOVANE_SOURCE_DATA_DIR) && defined(KESTOVANE_BUILD_PROGRAM_DIR)
  // Only the program in its build folder looks into the source tree.
  if (QDir(programDir) == QDir(QStringLiteral(KESTOVANE_BUILD_PROGRAM_DIR)))
    roots.push_back(QStringLiteral(KESTOVANE_SOURCE_DATA_DIR));
#endif
  return roots;
}

void SetUpDesktopIdentity() {
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppId));
  const QIcon icon = ProgramIcon(DataRootsOf(QCoreApplication::applicationDirPath()));
  if (!icon.isNull()) QApplication::setWindowIcon(icon);
}

SessionEnd::SessionEnd(const StopSignals& stops, TApplication& app) {
  const intptr_t handle = stops.WaitHandle();
  if (handle < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
  // Take decides whether a request really came. A waiting modal box is closed first so it cannot
  // hold back the posted close. The lambda keeps references, so stops and app must outlive this
  // object.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [&stops, &app] {
    if (!stops.Take()) return;
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    if (TForm* main = app.MainForm()) app.PostClose(main);
  });
}

SessionEnd::~SessionEnd() = default;

}  // namespace kestovane::qt

// The floor of the desktop start benchmark: the least a QtWebKit window
// that keeps its data in SQLite does at start (open the file, read its
// tables, show a web view), titled "Floor".
#include <QApplication>
#include <QSqlDatabase>
#include <QWebView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE");
  db.setDatabaseName(QString::fromLocal8Bit(argc > 1 ? argv[1] : "data.db"));
  db.open();
  db.tables();
  db.close();
  QWebView view;
  view.setWindowTitle("Floor");
  view.resize(350, 601);
  view.setHtml("<html><body>Floor</body></html>");
  view.show();
  return app.exec();
}

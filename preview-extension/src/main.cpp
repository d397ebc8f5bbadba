// palimor-preview FILE
// Shows the preview of a .goodnotes document in a window of the preview's own size.

#include "PreviewViewController.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Drops the program name, leaving only the user's arguments.
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1) {
        std::fputs("usage: palimor-preview FILE\n", stderr);
        // Exit status 2 marks a usage error, 1 a document without a preview.
        return 2;
    }
    const QString file = QFileInfo(args.constFirst()).absoluteFilePath();

    palimor::PreviewViewController controller;
    std::optional<palimor::PreviewError> failure;
    // The completion runs before the call returns, so failure is already set when tested.
    controller.preparePreviewOfFileAtURL(file, [&failure](std::optional<palimor::PreviewError> e) { failure = e; });
    if (failure) {
        std::fprintf(stderr, "palimor-preview: %s has no readable preview (the file is damaged or not a GoodNotes document)\n",
                     qPrintable(file));
        return 1;
    }

    QWidget* view = controller.view();
    view->setWindowTitle(QFileInfo(file).fileName());
    // Sizes the window to the computed preview before showing it, so the picture gets its 820.
    view->resize(controller.preferredContentSize());
    view->show();
    return app.exec();
}

// What the window costs at rest, where only the backdrop moves: CPU time of the whole process
// over a fixed number of backdrop frames, for
//   (a) a window of the same size showing only the animated backdrop,
//   (b) the main window with 30 documents,
//   (c) the same with the Settings sheet open.
// The three are measured in turns, each round one after the other, and their medians compared:
// b/a says what the still content adds to each frame, c/b what an open sheet adds. The part of
// each spent in the kernel is printed beside: Qt's raster engine hands every large fill to helper
// threads, and waking them is system time that grows with the number of such fills per frame.
//
// The renderer is the one QT_QUICK_BACKEND names, Qt Quick's software renderer when it names
// none. With "--grabs FOLDER", the three states are saved as PNG pictures with the backdrop
// at rest (its still layout), for comparing the look before and after a change.
//
// Usage: bench_window [--rounds N] [--frames N] [--grabs FOLDER] [folder]
//        (default: 5 rounds of 60 frames, the temporary folder)

#include "BenchSupport.h"

#include "AppBridge.h"
#include "AppModel.h"
#include "DocumentFixtures.h"
#include "ModelHarness.h"
#include "PdfFixtures.h"
#include "SheetsSetup.h"
#include "TestSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <functional>
#include <memory>

using namespace palimor;
using namespace palimor::Bench;

namespace {

constexpr int documentCount = 30;

double cpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process's CPU time spent in the kernel so far.
double systemMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3;
}

// What one state cost over the runs: all CPU time, and the part of it in the kernel.
struct Cost {
    Samples cpu;
    Samples system;
};

// Runs the event loop until `done` holds; exits the benchmark after `seconds` without it.
void waitFor(const std::function<bool()>& done, const QString& what, int seconds = 60)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            die(QStringLiteral("gave up waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

QQuickItem* backdropMesh(QQuickWindow* window)
{
    auto* backdrop = window->findChild<QQuickItem*>(QStringLiteral("backdrop"));
    auto* mesh = backdrop ? backdrop->property("mesh").value<QQuickItem*>() : nullptr;
    if (!mesh)
        die(QStringLiteral("no backdrop in ") + window->objectName());
    return mesh;
}

int framesOf(QQuickItem* mesh)
{
    return mesh->property("frameCount").toInt();
}

// Shows the window alone, in front and active, and lets its backdrop run for a few frames so
// that whatever came in with it has settled.
void bringForward(QQuickWindow* window, QQuickWindow* other)
{
    other->hide();
    window->show();
    window->requestActivate();
    waitFor([&] { return window->isExposed() && window->isActive(); }, QStringLiteral("the window in front"));
    QQuickItem* mesh = backdropMesh(window);
    const int start = framesOf(mesh);
    waitFor([&] { return framesOf(mesh) >= start + 10; }, QStringLiteral("the backdrop to run"));
}

// CPU milliseconds of the process over `frames` backdrop frames of the window, into `cost`.
void measure(QQuickWindow* window, int frames, Cost& cost)
{
    QQuickItem* mesh = backdropMesh(window);
    // Starts on a frame boundary, so that every run spans the same frames.
    const int first = framesOf(mesh) + 1;
    waitFor([&] { return framesOf(mesh) >= first; }, QStringLiteral("a backdrop frame"));
    const double start = cpuMilliseconds();
    const double systemStart = systemMilliseconds();
    waitFor([&] { return framesOf(mesh) >= first + frames; }, QStringLiteral("the backdrop frames"));
    cost.cpu.times.append(cpuMilliseconds() - start);
    cost.system.times.append(systemMilliseconds() - systemStart);
}

// Saves the window to FOLDER/NAME.png with every backdrop showing its still layout.
void grab(QQuickWindow* window, const QString& folder, const QString& name)
{
    const auto items = window->findChildren<QQuickItem*>();
    for (QQuickItem* item : items) {
        if (item->metaObject()->indexOfProperty("activite") >= 0
            && item->metaObject()->indexOfProperty("frameCount") >= 0)
            item->setProperty("activite", false);
    }
    // Two frames, so that the still layout is what is on screen.
    for (int i = 0; i < 2; ++i) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!window->grabWindow().save(file))
        die(QStringLiteral("cannot save ") + file);
    for (QQuickItem* item : items) {
        if (item->metaObject()->indexOfProperty("activite") >= 0
            && item->metaObject()->indexOfProperty("frameCount") >= 0)
            item->setProperty("activite", true);
    }
    std::printf("grabbed %s\n", qPrintable(file));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    test::useTemporarySettings();
    QGuiApplication app(argc, argv);

    QStringList arguments = app.arguments().mid(1);
    int frames = 60;
    QString grabs;
    for (qsizetype i = 0; i + 1 < arguments.size();) {
        if (arguments.at(i) == QLatin1String("--frames")) {
            frames = std::max(1, arguments.at(i + 1).toInt());
            arguments.remove(i, 2);
        } else if (arguments.at(i) == QLatin1String("--grabs")) {
            grabs = arguments.at(i + 1);
            arguments.remove(i, 2);
        } else {
            ++i;
        }
    }
    const Session session = startSession(arguments, QStringLiteral("window"), 5);
    if (!grabs.isEmpty() && !QDir().mkpath(grabs))
        die(QStringLiteral("cannot create ") + grabs);

    test::ModelHarness harness = test::makeHarness();
    AppModel& model = *harness.model;
    model.setLangue(Langue::anglais);
    setupSheets(&model);
    AppBridge bridge(&model);

    QQmlApplicationEngine engine;
    bridge.attach(&engine);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Palimor/Main.qml")));
    if (engine.rootObjects().isEmpty())
        die(QStringLiteral("the main window did not load"));
    auto* main = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!main)
        die(QStringLiteral("the main window is not a window"));

    QStringList urls;
    const QByteArray pdf = PdfFixtures::makePdf({QSizeF(595, 842)});
    for (int i = 1; i <= documentCount; ++i) {
        const QString file = session.dir->filePath(QStringLiteral("Cahier %1.goodnotes").arg(i, 2, 10, QLatin1Char('0')));
        if (!DocumentFixtures::write(file, pdf))
            die(QStringLiteral("cannot write ") + file);
        urls.append(QUrl::fromLocalFile(file).toString());
    }
    model.addDocuments(urls);
    waitFor([&] {
        if (model.documents().size() != documentCount)
            return false;
        for (const GoodNotesDocument& document : model.documents()) {
            if (document.state.kind() == ProcessingState::Kind::enAttente
                || document.state.kind() == ProcessingState::Kind::analyse)
                return false;
        }
        return true;
    }, QStringLiteral("the documents' analysis"));

    // The backdrop alone, in a window of the main window's size.
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Palimor.Components\n"
                      "Window { AuroraBackground { objectName: \"backdrop\"; anchors.fill: parent } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> alone(qobject_cast<QQuickWindow*>(component.create()));
    if (!alone)
        die(QStringLiteral("the backdrop window did not load: ") + component.errorString());
    alone->setObjectName(QStringLiteral("backdrop window"));
    main->setObjectName(QStringLiteral("main window"));

    bringForward(main, alone.get());
    alone->resize(main->size());
    std::printf("renderer %s, window %dx%d, %d documents, %d frames per run, %d rounds\n",
                qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? QStringLiteral("default")
                                                                       : QQuickWindow::sceneGraphBackend()),
                main->width(), main->height(), documentCount, frames, session.rounds);

    Cost backdropOnly, resting, withSheet;
    interleave(session.rounds, {
        [&] {
            bringForward(alone.get(), main);
            measure(alone.get(), frames, backdropOnly);
        },
        [&] {
            bringForward(main, alone.get());
            measure(main, frames, resting);
        },
        [&] {
            model.setAfficheReglages(true);
            bringForward(main, alone.get());
            auto* host = main->findChild<QQuickItem*>(QStringLiteral("settingsHost"));
            waitFor([&] { return host && host->property("sheetItem").value<QQuickItem*>()
                                 && !host->property("presenting").toBool(); },
                    QStringLiteral("the Settings sheet"));
            measure(main, frames, withSheet);
            model.setAfficheReglages(false);
        },
    });

    std::printf("CPU time over %d backdrop frames (median, least):\n", frames);
    printTiming("(a) backdrop alone", backdropOnly.cpu);
    printTiming("(b) window at rest, 30 documents", resting.cpu);
    printTiming("(c) the same, Settings open", withSheet.cpu);
    std::printf("of which system time (median, least):\n");
    printTiming("(a) backdrop alone", backdropOnly.system);
    printTiming("(b) window at rest, 30 documents", resting.system);
    printTiming("(c) the same, Settings open", withSheet.system);
    printRatio("window at rest / backdrop alone", resting.cpu.median() / backdropOnly.cpu.median(), 1.5);
    // No target: the window's backdrop keeps moving and stays visible, dimmed, under a sheet, and
    // the backdrop and a sheet alone already cost about 1.28 times the window at rest.
    std::printf("ratio  %-44s %6.2f  (for reading only)\n", "Settings open / window at rest",
                withSheet.cpu.median() / resting.cpu.median());
    std::fflush(stdout);

    if (!grabs.isEmpty()) {
        bringForward(alone.get(), main);
        grab(alone.get(), grabs, QStringLiteral("backdrop"));
        bringForward(main, alone.get());
        grab(main, grabs, QStringLiteral("window"));
        model.setAfficheReglages(true);
        auto* host = main->findChild<QQuickItem*>(QStringLiteral("settingsHost"));
        waitFor([&] { return host && host->property("sheetItem").value<QQuickItem*>()
                             && !host->property("presenting").toBool(); },
                QStringLiteral("the Settings sheet"));
        // The dimming behind the sheet fades in a little longer than the sheet comes in.
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 500; }, QStringLiteral("the sheet to settle"));
        grab(main, grabs, QStringLiteral("settings"));
    }
    return 0;
}

#pragma once

// What the benchmarks share: documents made in code, timing over several runs, and the lines
// that report a ratio against its target.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace palimor::Bench {

// A two-page PDF as a scanned form would be: page 1 a form (rules, boxes, a coloured band
// whose layout follows `variant`), page 2 a photo-like image of about `imageBytes` bytes,
// stored with random samples (like already-compressed image data, which a ZIP archive cannot
// shrink either).
QByteArray formPdf(qsizetype imageBytes, int variant = 0);

// A one-page A4 form drawn heavily: a few thousand vector strokes (rules, boxes, small curved
// marks as a printed form's glyphs and logos would be) and a photo of about `photoBytes` bytes of
// JPEG. The variant moves and recolours the strokes and changes the photo.
QByteArray heavyFormPdf(qsizetype photoBytes, int variant = 0);

// The first page as GoodNotes would show it: handwriting over the page, on slightly grainy
// paper, saved as a JPEG of `size` pixels and at most about `maxBytes` bytes. Needs a
// QGuiApplication.
QByteArray previewOf(const QByteArray& pdf, QSize size, qsizetype maxBytes);

// Milliseconds of each run of one measurement.
struct Samples {
    QList<double> times;
    double median() const;
    double fastest() const;
};

// Runs every measurement once per round, `rounds` times, so that a slow spell of the machine
// falls on all of them alike rather than on one.
void interleave(int rounds, const QList<std::function<void()>>& measurements);

// Milliseconds taken by `work`, appended to `samples`.
void timeInto(Samples& samples, const std::function<void()>& work);

// Runs a program to completion; exits the benchmark when it cannot start or does not exit
// with `exitCode`.
void runOrDie(const QString& program, const QStringList& arguments, const QString& workingDirectory = {},
              int exitCode = 0);

// What running a program once cost: wall-clock milliseconds, and the largest resident memory of
// that process alone (from wait4), in megabytes (10^6 bytes).
struct Run {
    double milliseconds = 0;
    double peakMegabytes = 0;
};

// Runs a program to completion and measures it; exits the benchmark as runOrDie does.
Run runMeasured(const QString& program, const QStringList& arguments, int exitCode = 0);

// The installed program of that name, or exits the benchmark with a message naming the
// Debian package that has it.
QString requireProgram(const QString& name, const QString& package);

// One line of the report: "name  median  fastest ms".
void printTiming(const char* name, const Samples& samples);

// One ratio line, which bench/run.sh collects: "ratio  NAME  VALUE  (target ≤ TARGET: met)".
void printRatio(const char* name, double value, double target);

// One memory line, which bench/run.sh collects too: "memory  NAME  MB  (limit ≤ LIMIT MB: met)".
void printMemory(const char* name, double megabytes, double limit);

// Exits the benchmark with a message.
[[noreturn]] void die(const QString& message);

// What every benchmark starts from: the rounds asked for ("--rounds N", else `defaultRounds`)
// and a fresh folder under the folder given (else the temp dir) that also receives the user cache.
struct Session {
    int rounds = 0;
    std::unique_ptr<QTemporaryDir> dir;
};
Session startSession(const QStringList& arguments, const QString& name, int defaultRounds);

} // namespace palimor::Bench
